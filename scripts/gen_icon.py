#!/usr/bin/env python3
"""Build-time tool: draws the error-mark icon (a 32 x 32, 16-colour .ico whose
picture, a yellow warning triangle with a black exclamation mark, lies in the
top-left 16 x 16 pixels; the rest is transparent).

    gen_icon.py OUT.ico"""
import struct
import sys

SIZE = 32
MARK = 16
# The 16-colour system palette, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
    (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
    (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, YELLOW = 0, 11
TRANSPARENT = None


def inside(x, y):
    """The triangle: apex at the top centre, base along row 14."""
    if not 1 <= y <= 14:
        return False
    half = (y - 1) * 7.5 / 13 + 0.5
    return abs(x + 0.5 - MARK / 2) <= half


def pixel(x, y):
    if x >= MARK or y >= MARK or not inside(x, y):
        return TRANSPARENT
    edge = not all(inside(x + dx, y + dy) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
    mark = x in (7, 8) and (5 <= y <= 9 or 11 <= y <= 12)
    return BLACK if edge or mark else YELLOW


def icon():
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    colour, mask = b"", b""
    for row in reversed(rows):  # bitmaps are stored bottom-up
        values = [0 if p is TRANSPARENT else p for p in row]
        colour += bytes(values[i] << 4 | values[i + 1] for i in range(0, SIZE, 2))
        bits = 0
        for p in row:
            bits = bits << 1 | (p is TRANSPARENT)
        mask += bits.to_bytes(SIZE // 8, "big")
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 4, 0, len(colour) + len(mask), 0, 0, 16, 0)
    image = header + palette + colour + mask
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 22)
    return directory + image


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: gen_icon.py OUT.ico")
    with open(sys.argv[1], "wb") as out:
        out.write(icon())


if __name__ == "__main__":
    main()
