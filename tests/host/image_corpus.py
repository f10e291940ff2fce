"""Image files of every format the host reads, written byte by byte, with the
pixels a viewer shows for each: plain and run-length coded, top down and
bottom up, paletted, grey, with alpha and with a transparent colour. The
command-line cases and the fuzz run share them."""
import os
import struct
import subprocess
import zlib

WIDTH, HEIGHT = 13, 7
# Eight colours, so that every paletted variant can hold the image.
PALETTE = [(0, 0, 0), (255, 255, 255), (200, 30, 40), (20, 180, 60), (30, 60, 220), (250, 220, 10), (120, 0, 160),
           (90, 90, 90)]


def index_at(x, y):
    return (x * 3 + y * 5 + (x * y) % 3) % len(PALETTE)


def indexed():
    return [[index_at(x, y) for x in range(WIDTH)] for y in range(HEIGHT)]


def alpha_at(x, y):
    return (x * 19 + y * 37) % 256


class Sample:
    """A file's bytes and the RGB or RGBA pixels it shows, rows top down."""
    def __init__(self, name, data, planes, pixels, fuzz=True):
        self.name, self.data, self.planes, self.pixels, self.fuzz = name, data, planes, pixels, fuzz


def rgb_pixels():
    return b"".join(bytes(PALETTE[i]) for row in indexed() for i in row)


def rgba_pixels():
    return b"".join(bytes(PALETTE[i]) + bytes((alpha_at(x, y),))
                    for y, row in enumerate(indexed()) for x, i in enumerate(row))


# ---------------------------------------------------------------- BMP

def bmp_file(info_header, palette, pixel_data, extra=b""):
    offset = 14 + len(info_header) + len(extra) + len(palette)
    size = offset + len(pixel_data)
    return b"BM" + struct.pack("<IHHI", size, 0, 0, offset) + info_header + extra + palette + pixel_data


def info_header(width, height, bits, compression=0, size=40, colours=0, masks=()):
    header = struct.pack("<IiiHHIIiiII", size, width, height, 1, bits, compression, 0, 2835, 2835, colours, 0)
    if size > 40:
        header += struct.pack("<4I", *(list(masks) + [0] * 4)[:4]) + bytes(size - 56)
    return header


def bmp_rows(rows, bits, top_down=False):
    """Packs rows of values (indices or whole pixels as bytes) with 4-byte padding."""
    out = b""
    order = rows if top_down else list(reversed(rows))
    for row in order:
        if bits >= 8:
            data = b"".join(v if isinstance(v, bytes) else bytes((v,)) for v in row)
        else:
            per = 8 // bits
            data = bytes(sum(v << (8 - bits * (k + 1)) for k, v in enumerate(row[i:i + per]))
                         for i in range(0, len(row), per))
        out += data + bytes((-len(data)) % 4)
    return out


def bmp_palette(entry=4):
    return b"".join(bytes((b, g, r)) + (b"\0" if entry == 4 else b"") for r, g, b in PALETTE)


def rle8(rows):
    out = b""
    for row in reversed(rows):
        x = 0
        while x < len(row):
            run = 1
            while x + run < len(row) and row[x + run] == row[x] and run < 255:
                run += 1
            if run >= 2 or len(row) - x < 3:
                out += bytes((run, row[x]))
                x += run
            else:
                literal = row[x:x + 3]
                out += bytes((0, 3)) + bytes(literal) + b"\0"
                x += 3
        out += b"\0\0"
    return out + b"\0\1"


def rle4(rows):
    out = b""
    for row in reversed(rows):
        for x in range(0, len(row), 2):
            pair = row[x:x + 2]
            value = pair[0] << 4 | (pair[1] if len(pair) > 1 else 0)
            out += bytes((len(pair), value))
        out += b"\0\0"
    return out + b"\0\1"


def bmp_samples():
    rows = indexed()
    colour_rows = [[bytes(reversed(PALETTE[i])) for i in row] for row in rows]
    rgb = rgb_pixels()
    samples = [
        Sample("bottom-up.bmp", bmp_file(info_header(WIDTH, HEIGHT, 24), b"", bmp_rows(colour_rows, 24)), 3, rgb),
        Sample("top-down.bmp", bmp_file(info_header(WIDTH, -HEIGHT, 24), b"", bmp_rows(colour_rows, 24, True)), 3,
               rgb),
        Sample("paletted-8.bmp", bmp_file(info_header(WIDTH, HEIGHT, 8, colours=8), bmp_palette(),
                                          bmp_rows(rows, 8)), 3, rgb),
        Sample("paletted-4.bmp", bmp_file(info_header(WIDTH, HEIGHT, 4, colours=8), bmp_palette(),
                                          bmp_rows(rows, 4)), 3, rgb),
        Sample("rle8.bmp", bmp_file(info_header(WIDTH, HEIGHT, 8, compression=1, colours=8), bmp_palette(),
                                    rle8(rows)), 3, rgb),
        Sample("rle4.bmp", bmp_file(info_header(WIDTH, HEIGHT, 4, compression=2, colours=8), bmp_palette(),
                                    rle4(rows)), 3, rgb),
        Sample("core-header.bmp", bmp_file(struct.pack("<IHHHH", 12, WIDTH, HEIGHT, 1, 8), bmp_palette(3) +
                                           bytes(3 * (256 - len(PALETTE))), bmp_rows(rows, 8)), 3, rgb),
    ]
    # 16 bits, 5-6-5 bit fields: the values shown are the stored ones widened back.
    def to565(c):
        return (c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3
    def from565(v):
        r, g, b = v >> 11, (v >> 5) & 63, v & 31
        return bytes(((r * 255 + 15) // 31, (g * 255 + 31) // 63, (b * 255 + 15) // 31))
    rows565 = [[struct.pack("<H", to565(PALETTE[i])) for i in row] for row in rows]
    samples.append(Sample("bitfields-565.bmp", bmp_file(info_header(WIDTH, HEIGHT, 16, compression=3), b"",
                                                        bmp_rows(rows565, 16), struct.pack("<3I", 0xF800, 0x7E0, 0x1F)),
                          3, b"".join(from565(to565(PALETTE[i])) for row in rows for i in row)))
    rows32 = [[bytes(reversed(PALETTE[i])) + bytes((alpha_at(x, y),)) for x, i in enumerate(row)]
              for y, row in enumerate(rows)]
    samples.append(Sample("alpha-v4.bmp", bmp_file(info_header(WIDTH, HEIGHT, 32, compression=3, size=108,
                                                               masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000)),
                                                   b"", bmp_rows(rows32, 32)), 4, rgba_pixels()))
    zero_alpha = [[bytes(reversed(PALETTE[i])) + b"\0" for i in row] for row in rows]
    samples.append(Sample("reserved-byte-32.bmp", bmp_file(info_header(WIDTH, HEIGHT, 32), b"",
                                                           bmp_rows(zero_alpha, 32)), 3, rgb))
    # A V5 header embedding a colour profile after the pixels.
    pixels = bmp_rows(colour_rows, 24)
    v5 = bytearray(info_header(WIDTH, HEIGHT, 24, size=124))
    struct.pack_into("<I", v5, 56, 0x4D424544)  # 'MBED'
    struct.pack_into("<III", v5, 108, 4, 124 + len(pixels), len(icc_profile()))
    samples.append(Sample("v5-profile.bmp", bmp_file(bytes(v5), b"", pixels + icc_profile()), 3, rgb))
    return samples


# ---------------------------------------------------------------- TGA

def tga_header(image_type, bits, descriptor, map_spec=(0, 0, 0), id_field=b""):
    first, length, entry = map_spec
    return struct.pack("<BBBHHBHHHHBB", len(id_field), 1 if length else 0, image_type, first, length, entry, 0, 0,
                       WIDTH, HEIGHT, bits, descriptor) + id_field


def tga_rle(values):
    """Runs of equal values, literal packets otherwise."""
    out, i = b"", 0
    while i < len(values):
        run = 1
        while i + run < len(values) and values[i + run] == values[i] and run < 128:
            run += 1
        if run > 1:
            out += bytes((0x80 | (run - 1),)) + values[i]
            i += run
        else:
            j = i
            while j < len(values) and j - i < 128 and (j + 1 >= len(values) or values[j + 1] != values[j]):
                j += 1
            j = max(j, i + 1)
            out += bytes((j - i - 1,)) + b"".join(values[i:j])
            i = j
    return out


def tga_samples():
    rows = indexed()
    rgb, rgba = rgb_pixels(), rgba_pixels()
    def values(fn, top=False, right=False):
        order = rows if top else list(reversed(rows))
        ys = range(HEIGHT) if top else reversed(range(HEIGHT))
        out = []
        for y, row in zip(ys, order):
            xs = list(range(WIDTH))
            if right:
                xs.reverse()
            out += [fn(row[x], x, y) for x in xs]
        return out
    bgr = lambda i, x, y: bytes(reversed(PALETTE[i]))
    bgra = lambda i, x, y: bytes(reversed(PALETTE[i])) + bytes((alpha_at(x, y),))
    grey_value = lambda i, x, y: bytes((PALETTE[i][1],))
    grey = b"".join(bytes((PALETTE[i][1],) * 3) for row in rows for i in row)
    index = lambda i, x, y: bytes((i + 2,))
    colour_map = b"".join(bytes(reversed(c)) for c in PALETTE)
    return [
        Sample("plain-24.tga", tga_header(2, 24, 0) + b"".join(values(bgr)), 3, rgb),
        Sample("rle-24-top.tga", tga_header(10, 24, 0x20, id_field=b"corpus") + tga_rle(values(bgr, top=True)), 3,
               rgb),
        Sample("rle-32-alpha.tga", tga_header(10, 32, 0x08) + tga_rle(values(bgra)), 4, rgba),
        Sample("plain-32-right.tga", tga_header(2, 32, 0x38) + b"".join(values(bgra, top=True, right=True)), 4,
               rgba),
        Sample("grey-8.tga", tga_header(3, 8, 0) + b"".join(values(grey_value)), 3, grey),
        Sample("mapped-8.tga", tga_header(1, 8, 0, (2, len(PALETTE), 24)) + colour_map + b"".join(values(index)), 3,
               rgb),
        Sample("rle-mapped-8.tga", tga_header(9, 8, 0x20, (2, len(PALETTE), 24)) + colour_map +
               tga_rle(values(index, top=True)), 3, rgb),
    ]


# ---------------------------------------------------------------- PNG and JPEG

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_file(colour, depth, rows, extra=b"", width=WIDTH, height=HEIGHT, data=None, interlace=0):
    """rows: each row's samples packed, without its filter byte (filter 0 is
    added), unless data gives the compressed stream itself."""
    header = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    if data is None:
        data = zlib.compress(b"".join(b"\0" + row for row in rows))
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + extra + png_chunk(b"IDAT", data)
            + png_chunk(b"IEND", b""))


def pack_bits(values, depth):
    return bytes(sum(v << (8 - depth * (k + 1)) for k, v in enumerate(values[i:i + 8 // depth]))
                 for i in range(0, len(values), 8 // depth))


def png_filtered(rows, step):
    """Rows filtered with each of the five filter types in turn."""
    out, above = b"", bytes(len(rows[0]))
    for y, row in enumerate(rows):
        kind = y % 5
        left = lambda i: row[i - step] if i >= step else 0
        corner = lambda i: above[i - step] if i >= step else 0
        predict = [lambda i: 0, left, lambda i: above[i], lambda i: (left(i) + above[i]) // 2,
                   lambda i: paeth(left(i), above[i], corner(i))][kind]
        out += bytes((kind,)) + bytes((row[i] - predict(i)) & 0xFF for i in range(len(row)))
        above = row
    return out


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


ADAM7 = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2))


def png_interlaced(pixel_rows, planes):
    """Adam7 passes of 8-bit pixels (rows of bytes, `planes` per pixel), filter 0."""
    out = b""
    for x0, y0, dx, dy in ADAM7:
        for y in range(y0, HEIGHT, dy):
            line = b"".join(pixel_rows[y][x * planes:(x + 1) * planes] for x in range(x0, WIDTH, dx))
            if line:
                out += b"\0" + line
    return zlib.compress(out)


def png_samples():
    rows = indexed()
    rgb, rgba = rgb_pixels(), rgba_pixels()
    clear = PALETTE[2]
    keyed = b"".join(bytes(PALETTE[i]) + (b"\0" if PALETTE[i] == clear else b"\xff") for row in rows for i in row)
    grey_clear = PALETTE[3][1]
    grey_keyed = b"".join(bytes((PALETTE[i][1],) * 3) + (b"\0" if PALETTE[i][1] == grey_clear else b"\xff")
                          for row in rows for i in row)
    rgb_rows = [b"".join(bytes(PALETTE[i]) for i in row) for row in rows]
    rgba_rows = [b"".join(bytes(PALETTE[i]) + bytes((alpha_at(x, y),)) for x, i in enumerate(row))
                 for y, row in enumerate(rows)]
    palette = b"".join(bytes(c) for c in PALETTE)
    alphas = bytes(40 + 25 * k for k in range(len(PALETTE)))
    grey = lambda i: PALETTE[i][1]
    grey_rgb = b"".join(bytes((grey(i),) * 3) for row in rows for i in row)
    two_bit = [[i % 4 for i in row] for row in rows]
    return [
        Sample("rgb.png", png_file(2, 8, rgb_rows), 3, rgb),
        Sample("rgba.png", png_file(6, 8, rgba_rows), 4, rgba),
        Sample("rgb-trns.png", png_file(2, 8, rgb_rows, png_chunk(b"tRNS", struct.pack(">3H", *clear))), 4, keyed),
        Sample("grey-trns.png", png_file(0, 8, [bytes(grey(i) for i in row) for row in rows],
                                         png_chunk(b"tRNS", struct.pack(">H", grey_clear))), 4, grey_keyed),
        Sample("palette-trns.png", png_file(3, 8, [bytes(row) for row in rows],
                                            png_chunk(b"PLTE", palette) + png_chunk(b"tRNS", alphas)), 4,
               b"".join(bytes(PALETTE[i]) + bytes((alphas[i],)) for row in rows for i in row)),
        Sample("palette-4.png", png_file(3, 4, [pack_bits(row, 4) for row in rows], png_chunk(b"PLTE", palette)), 3,
               rgb),
        Sample("grey-2.png", png_file(0, 2, [pack_bits(row, 2) for row in two_bit]), 3,
               b"".join(bytes((v * 85,) * 3) for row in two_bit for v in row)),
        Sample("grey-alpha.png", png_file(4, 8, [b"".join(bytes((grey(i), alpha_at(x, y))) for x, i in enumerate(row))
                                                 for y, row in enumerate(rows)]), 4,
               b"".join(bytes((grey(i),) * 3 + (alpha_at(x, y),)) for y, row in enumerate(rows)
                        for x, i in enumerate(row))),
        # 16 bits whose low byte repeats the high one: reduced to exactly the high byte.
        Sample("rgb-16.png", png_file(2, 16, [bytes(b for v in row for b in (v, v)) for row in rgb_rows]), 3, rgb),
        Sample("filtered-rgba.png", png_file(6, 8, None, data=zlib.compress(png_filtered(rgba_rows, 4))), 4, rgba),
        Sample("interlaced-rgb.png", png_file(2, 8, None, data=png_interlaced(rgb_rows, 3), interlace=1), 3, rgb),
    ]


def jpeg_samples(folder):
    """JPEG files need an encoder: ImageMagick's, from a PNG of the image. Their
    pixels are lossy, so only their size is known."""
    source = os.path.join(folder, "jpeg-source.png")
    with open(source, "wb") as out:
        out.write(png_file(2, 8, [b"".join(bytes(PALETTE[i]) for i in row) for row in indexed()]))
    samples = []
    for name, options in (("baseline.jpg", []), ("progressive.jpg", ["-interlace", "JPEG"])):
        target = os.path.join(folder, name)
        try:
            subprocess.run(["convert", source] + options + ["-quality", "90", target], check=True, timeout=60,
                           capture_output=True)
        except (OSError, subprocess.SubprocessError):
            continue
        with open(target, "rb") as f:
            samples.append(Sample(name, f.read(), 3, None))
        os.remove(target)
    os.remove(source)
    return samples


def all_samples(folder):
    return bmp_samples() + tga_samples() + png_samples() + jpeg_samples(folder)


# ---------------------------------------------------------------- files that contradict themselves

class Contradiction:
    """A file whose parts disagree, and the words its one-line refusal must hold."""
    def __init__(self, what, data, words):
        self.what, self.data, self.words = what, data, words


def contradictions(rng=None):
    """Crafted files every reader must refuse (exit 3). Without `rng` each is
    the plain case; with one, its sizes, indices and lengths vary, as the
    fuzz run draws them."""
    pick = (lambda low, high, plain: plain) if rng is None else (lambda low, high, plain: rng.randint(low, high))
    rows = indexed()
    palette = bmp_palette()
    cases = []

    # PNG: a small palette with indices past it; the zlib stream's check sum,
    # and image data beyond what the size needs.
    entries = pick(1, 255, 2)
    side = 16
    indices = [bytes((y * side + x) % 256 for x in range(side)) for y in range(side)]
    if max(max(r) for r in indices) < entries:
        entries = 1
    cases.append(Contradiction(f"a PNG with a {entries}-colour palette and indices up to 255",
                               png_file(3, 8, indices, png_chunk(b"PLTE", bytes(k % 256 for k in range(3 * entries))), side, side),
                               ["colour", "palette"]))
    rgb_rows = [b"".join(bytes(PALETTE[i]) for i in row) for row in rows]
    raw = b"".join(b"\0" + row for row in rgb_rows)
    stream = bytearray(zlib.compress(raw))
    stream[-1 - pick(0, 3, 0)] ^= 1 << pick(0, 7, 0)
    cases.append(Contradiction("a PNG whose zlib stream has a wrong Adler-32", png_file(2, 8, None, data=bytes(stream)),
                               ["Adler-32"]))
    extra_rows = pick(1, 5, 1)
    cases.append(Contradiction(f"a PNG whose zlib stream holds {extra_rows} rows more than its size",
                               png_file(2, 8, None, data=zlib.compress(raw + raw[:extra_rows * (1 + 3 * WIDTH)])),
                               ["more image data"]))
    trailing = bytes(pick(0, 255, 0) for _ in range(pick(1, 16, 4)))
    cases.append(Contradiction("a PNG with compressed data after its zlib stream",
                               png_file(2, 8, None, data=zlib.compress(raw) + trailing), ["after the end"]))
    cases.append(Contradiction("a PNG with a second zlib stream after its image",
                               png_file(2, 8, None, data=zlib.compress(raw) + zlib.compress(b"\0" * pick(1, 99, 8))),
                               ["after the end"]))

    # BMP: run-length runs and literals longer than the row, indices past the palette.
    over = pick(1, 200, 5)
    # The bottom row, coded first, as one run; the other rows as they are.
    run8 = bytes((min(255, WIDTH + over), 1)) + b"\0\0" + rle8(rows[:-1])
    cases.append(Contradiction(f"an RLE8 BMP whose run is {over} pixels longer than the row",
                               bmp_file(info_header(WIDTH, HEIGHT, 8, compression=1, colours=8), palette, run8),
                               ["run", "row"]))
    literal = bytes((0, WIDTH + 3)) + bytes(WIDTH + 3) + (b"\0" if (WIDTH + 3) % 2 else b"")
    cases.append(Contradiction("an RLE8 BMP whose literal run is longer than the row",
                               bmp_file(info_header(WIDTH, HEIGHT, 8, compression=1, colours=8), palette,
                                        literal + b"\0\1"), ["run", "row"]))
    run4 = bytes((min(255, WIDTH + over), 0x12)) + b"\0\0" + rle4(rows[:-1])
    cases.append(Contradiction(f"an RLE4 BMP whose run is {over} pixels longer than the row",
                               bmp_file(info_header(WIDTH, HEIGHT, 4, compression=2, colours=8), palette, run4),
                               ["run", "row"]))
    high = pick(len(PALETTE), 255, 200)
    bad_rows = [list(r) for r in rows]
    bad_rows[pick(0, HEIGHT - 1, 3)][pick(0, WIDTH - 1, 4)] = high
    cases.append(Contradiction(f"an 8-bit BMP using colour {high} of an 8-colour palette",
                               bmp_file(info_header(WIDTH, HEIGHT, 8, colours=8), palette, bmp_rows(bad_rows, 8)),
                               ["colour", "palette"]))
    four_rows = [list(r) for r in rows]
    four_rows[pick(0, HEIGHT - 1, 3)][pick(0, WIDTH - 1, 4)] = pick(len(PALETTE), 15, 12)
    cases.append(Contradiction("a 4-bit BMP using a colour past its 8-colour palette",
                               bmp_file(info_header(WIDTH, HEIGHT, 4, colours=8), palette, bmp_rows(four_rows, 4)),
                               ["colour", "palette"]))
    run_index = pick(len(PALETTE), 255, 9)
    cases.append(Contradiction(f"an RLE8 BMP whose run uses colour {run_index} of an 8-colour palette",
                               bmp_file(info_header(WIDTH, HEIGHT, 8, compression=1, colours=8), palette,
                                        bytes((2, run_index, WIDTH - 2, 1)) + b"\0\0" + rle8(rows[:-1])),
                               ["colour", "palette"]))

    # TGA: a packet past the last pixel, indices outside the map, a map that starts past its length.
    bgr = [bytes(reversed(PALETTE[i])) for row in reversed(rows) for i in row]
    longer = bgr + [bgr[-1]] * pick(1, 100, 5)
    cases.append(Contradiction("a run-length TGA whose last packet goes past its last pixel",
                               tga_header(10, 24, 0) + tga_rle(longer), ["packet", "last pixel"]))
    literal_past = bgr[:-1] + [bytes((k, k, k)) for k in range(pick(2, 100, 3))]
    cases.append(Contradiction("a run-length TGA whose last literal packet goes past its last pixel",
                               tga_header(10, 24, 0) + tga_rle(literal_past), ["packet", "last pixel"]))
    colour_map = b"".join(bytes(reversed(c)) for c in PALETTE)
    # A map of indices first .. 2 * first + 7: the image's colours, then unused entries.
    first = pick(1, 60, 2)
    length = len(PALETTE) + first
    values = [bytes((i + first,)) for row in reversed(rows) for i in row]
    outside = pick(0, first - 1, 0) if rng is None or rng.random() < 0.5 else rng.randint(first + length, 255)
    values[pick(0, len(values) - 1, 10)] = bytes((outside,))
    cases.append(Contradiction(f"a colour-mapped TGA using colour {outside} outside its map",
                               tga_header(1, 8, 0, (first, length, 24)) + colour_map + bytes(3 * first) +
                               b"".join(values), ["colour", "map"]))
    start = pick(len(PALETTE), 200, 10)
    cases.append(Contradiction(f"a colour-mapped TGA whose map starts at {start}, past its length of 8",
                               tga_header(1, 8, 0, (start, len(PALETTE), 24)) + colour_map +
                               b"".join(bytes((i + start,)) for row in reversed(rows) for i in row),
                               ["colour map", "past its length"]))
    return cases


# ---------------------------------------------------------------- what a photograph carries

PROFILE_DESCRIPTION = "Corvella test profile"


def icc_profile(padding=0):
    """A small valid ICC display profile: a header and a description tag,
    with `padding` bytes of a private tag to make it as large as wanted."""
    text = PROFILE_DESCRIPTION.encode() + b"\0"
    desc = b"desc" + bytes(4) + struct.pack(">I", len(text)) + text + bytes(4 + 4 + 2 + 1 + 67)
    desc += bytes((-len(desc)) % 4)
    tags = [(b"desc", desc)] + ([(b"zpad", b"zpad" + bytes(4) + bytes(padding))] if padding else [])
    table_size = 4 + 12 * len(tags)
    table, body, at = struct.pack(">I", len(tags)), b"", 128 + table_size
    for signature, data in tags:
        table += struct.pack(">4sII", signature, at + len(body), len(data))
        body += data + bytes((-len(data)) % 4)
    size = 128 + table_size + len(body)
    header = (struct.pack(">I4sI4s4s4s", size, b"none", 0x02100000, b"mntr", b"RGB ", b"XYZ ") + bytes(12) + b"acsp"
              + bytes(28) + struct.pack(">iii", 63190, 65536, 54061))
    return header + bytes(128 - len(header)) + table + body


def exif_orientation(value):
    """An EXIF block (TIFF form) holding only the orientation tag."""
    ifd = struct.pack(">H", 1) + struct.pack(">HHIHH", 0x112, 3, 1, value, 0) + struct.pack(">I", 0)
    return b"MM\0\x2a" + struct.pack(">I", 8) + ifd


def jpeg_with_extras(jpeg, exif=None, profile=None):
    """A JPEG with an APP1 EXIF segment and the profile in numbered APP2 pieces
    right after its start marker."""
    def segment(marker, data):
        return b"\xff" + bytes((marker,)) + struct.pack(">H", len(data) + 2) + data
    extra = segment(0xE1, b"Exif\0\0" + exif) if exif else b""
    if profile:
        piece = 65519
        pieces = [profile[i:i + piece] for i in range(0, len(profile), piece)]
        for number, data in enumerate(pieces, 1):
            extra += segment(0xE2, b"ICC_PROFILE\0" + bytes((number, len(pieces))) + data)
    return jpeg[:2] + extra + jpeg[2:]
