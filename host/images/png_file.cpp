// PNG pixels: the image data inflated by zlib row by row, unfiltered, and
// widened or narrowed to 8-bit RGB or RGBA. Every bit depth and colour type,
// interlaced or not. The compressed stream must end, with its check sum, right
// after the last row; a palette index must name an entry of the palette.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "host/images/image_decoders.h"

namespace {

constexpr uint8_t kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6;
// Limits the inflated size, which a small compressed chunk can exceed many times over.
constexpr size_t kMaxProfileBytes = 64u << 20;

uint32_t ReadU32Big(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Grey and palette pixels fall through to one sample; for a palette that sample is an index.
int SamplesPerPixel(uint8_t colourType) {
    switch (colourType) {
    case kRgb: return 3;
    case kGreyAlpha: return 2;
    case kRgba: return 4;
    }
    return 1;
}

// The compressed image data of every IDAT chunk, in file order, as one input.
struct DataSource {
    const uint8_t* bytes;
    size_t size;
    size_t at;  // the next chunk to look at
};

// The next IDAT chunk's data, or false when no chunk of image data is left.
bool NextData(DataSource* source, const uint8_t** data, uint32_t* length) {
    // Lengths are not tested against the file again: CheckPngChunks must have accepted these bytes
    // first, up to IEND.
    while (source->size - source->at >= 12) {
        uint32_t chunkLength = ReadU32Big(source->bytes + source->at);
        const uint8_t* type = source->bytes + source->at + 4;
        // Moves on before the type is looked at, so the next call resumes after this chunk. Once
        // false is returned the position may lie past IEND, among unchecked bytes, so callers must
        // not ask again.
        source->at += 12 + size_t(chunkLength);
        if (std::memcmp(type, "IDAT", 4) == 0) {
            *data = type + 4;
            *length = chunkLength;
            return true;
        }
        if (std::memcmp(type, "IEND", 4) == 0) break;
    }
    return false;
}

// The state carried from row to row: unread input stays in `stream`, and `source` supplies the
// next chunk. `ended` is set only when the stream ends exactly as a requested row is filled.
struct Inflater {
    z_stream stream;
    DataSource source;
    bool ended;
};

ImageStatus Damaged(const char* what, const z_stream& stream, char* reason, size_t reasonSize) {
    std::snprintf(reason, reasonSize, "the PNG's compressed image data %s (%s)", what,
                  stream.msg ? stream.msg : "no detail");
    return ImageBadFormat;
}

// Fills `out` with exactly `size` inflated bytes.
ImageStatus Inflate(Inflater* z, uint8_t* out, size_t size, char* reason, size_t reasonSize) {
    z->stream.next_out = out;
    z->stream.avail_out = uInt(size);
    while (z->stream.avail_out > 0) {
        // Chunk borders may fall anywhere, even inside a row, so input is refilled only once it is
        // used up. An empty IDAT chunk simply leads to another turn.
        if (z->stream.avail_in == 0) {
            const uint8_t* data;
            uint32_t length;
            if (!NextData(&z->source, &data, &length)) {
                std::snprintf(reason, reasonSize, "the PNG's image data ends before its last row");
                return ImageBadFormat;
            }
            z->stream.next_in = const_cast<Bytef*>(data);
            z->stream.avail_in = length;
            continue;
        }
        int result = inflate(&z->stream, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            // The stream may end in the same call that fills the last row. With room still left in
            // the row, it has ended too early.
            if (z->stream.avail_out == 0) {
                z->ended = true;
                break;
            }
            std::snprintf(reason, reasonSize, "the PNG's image data ends before its last row");
            return ImageBadFormat;
        }
        if (result == Z_MEM_ERROR) {
            std::snprintf(reason, reasonSize, "out of memory while inflating the PNG");
            return ImageNoMemory;
        }
        // Zlib reports a wrong check sum as a data error like others; only its message tells them
        // apart.
        if (result == Z_DATA_ERROR && z->stream.msg && std::strcmp(z->stream.msg, "incorrect data check") == 0) {
            std::snprintf(reason, reasonSize, "the PNG's compressed image data fails its Adler-32 check sum");
            return ImageBadFormat;
        }
        // Z_BUF_ERROR only means that no progress was possible, so the loop goes on. Other
        // results, such as a request for a preset dictionary, are refused.
        if (result != Z_OK && result != Z_BUF_ERROR) return Damaged("is damaged", z->stream, reason, reasonSize);
    }
    return ImageOk;
}

// After the last row: the stream must end there, with a matching check sum,
// and nothing may follow it in the image data.
ImageStatus Finish(Inflater* z, char* reason, size_t reasonSize) {
    // One byte of room lets zlib read on to the check sum while showing whether the stream holds
    // more pixels than the rows took.
    uint8_t spare;
    while (!z->ended) {
        if (z->stream.avail_in == 0) {
            const uint8_t* data;
            uint32_t length;
            if (!NextData(&z->source, &data, &length)) {
                std::snprintf(reason, reasonSize, "the PNG's compressed image data is cut short after its last row");
                return ImageBadFormat;
            }
            z->stream.next_in = const_cast<Bytef*>(data);
            z->stream.avail_in = length;
            continue;
        }
        z->stream.next_out = &spare;
        z->stream.avail_out = 1;
        int result = inflate(&z->stream, Z_NO_FLUSH);
        // Tested before the result, because a surplus byte can arrive together with the end of the
        // stream.
        if (z->stream.avail_out == 0) {
            std::snprintf(reason, reasonSize, "the PNG holds more image data than its header's size needs");
            return ImageBadFormat;
        }
        if (result == Z_STREAM_END) break;
        if (result == Z_DATA_ERROR && z->stream.msg && std::strcmp(z->stream.msg, "incorrect data check") == 0) {
            std::snprintf(reason, reasonSize, "the PNG's compressed image data fails its Adler-32 check sum");
            return ImageBadFormat;
        }
        if (result != Z_OK && result != Z_BUF_ERROR) return Damaged("is damaged", z->stream, reason, reasonSize);
    }
    const uint8_t* data;
    uint32_t length = 0;
    // Input left in the current chunk counts as surplus; after that, empty IDAT chunks are passed
    // over and the first one with data is refused.
    bool more = z->stream.avail_in > 0;
    while (!more && NextData(&z->source, &data, &length)) more = length > 0;
    if (more) {
        std::snprintf(reason, reasonSize, "the PNG has compressed data after the end of its image");
        return ImageBadFormat;
    }
    return ImageOk;
}

// Picks whichever of left, above and upper left is nearest to a + b - c; ties go to left, then
// above, and must do so to match the encoder. For 10, 20 and 12 the estimate is 18, the distances
// 8, 2 and 6, and the result 20.
uint8_t Paeth(int a, int b, int c) {
    int p = a + b - c;
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Undoes a row's filter in place against the row above (zeros for the first).
bool Unfilter(uint8_t kind, uint8_t* row, const uint8_t* above, size_t stride, size_t step) {
    // Filters work on bytes, and `step` leads back to the same byte of the pixel to the left. Both
    // that byte and the row above must already be unfiltered, so the loops run upwards.
    switch (kind) {
    case 0: return true;
    case 1:
        // The first `step` bytes have no left neighbour, which counts as zero, so they stay as
        // they are.
        for (size_t i = step; i < stride; ++i) row[i] = uint8_t(row[i] + row[i - step]);
        return true;
    case 2:
        for (size_t i = 0; i < stride; ++i) row[i] = uint8_t(row[i] + above[i]);
        return true;
    // The neighbours are added as ints, keeping the ninth bit: 200 and 100 average to 150, where a
    // sum cut to 8 bits would give 22.
    case 3:
        for (size_t i = 0; i < stride; ++i)
            row[i] = uint8_t(row[i] + ((i >= step ? row[i - step] : 0) + above[i]) / 2);
        return true;
    case 4:
        for (size_t i = 0; i < stride; ++i)
            row[i] = uint8_t(row[i] + Paeth(i >= step ? row[i - step] : 0, above[i], i >= step ? above[i - step] : 0));
        return true;
    }
    return false;
}

// One sample of a row at its own depth.
uint32_t Sample(const uint8_t* row, size_t index, int depth) {
    if (depth == 8) return row[index];
    if (depth == 16) return uint32_t(row[2 * index]) << 8 | row[2 * index + 1];
    // Small samples are packed from the high bits down. At depth 2, index 5 starts at bit 10: byte
    // 1, shifted right by 4 and masked with 3.
    size_t bit = index * size_t(depth);
    return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
}

// Scales so that the largest sample becomes 255: 3 * 85 and 15 * 17 both do. Palette indices must
// not pass through here.
uint8_t To8(uint32_t value, int depth) {
    switch (depth) {
    case 1: return value ? 255 : 0;
    case 2: return uint8_t(value * 85);
    case 4: return uint8_t(value * 17);
    // Rounds to the nearest value instead of taking the high byte: 255 becomes 1, not 0. The
    // largest product still fits in 32 bits.
    case 16: return uint8_t((value * 255 + 32767) / 65535);
    }
    return uint8_t(value);
}

// The first pixel of a pass within the image, and the distance between its pixels across and down.
struct Pass {
    int x0, y0, dx, dy;
};
// Treats an image without interlacing as one pass over every pixel, so DecodeRows needs a single
// path.
constexpr Pass kWhole[1] = {{0, 0, 1, 1}};
// The passes stand in the order their rows follow each other in the stream, which DecodeRows
// relies on.
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// Converts one unfiltered row into the image's pixels at the pass's places;
// false (with a reason) for a palette index past the palette.
bool PutRow(const PngLayout& png, const uint8_t* row, uint32_t count, uint8_t* out, size_t outStep, int planes,
            char* reason, size_t reasonSize) {
    int depth = png.depth;
    // Samples that already lie as the output wants them are copied whole. RGB with a transparent
    // colour needs an alpha byte added, and passes with gaps between pixels need `outStep`, so
    // both take the loop below.
    if (depth == 8 && outStep == size_t(planes) &&
        ((png.colourType == kRgb && planes == 3) || png.colourType == kRgba)) {
        std::memcpy(out, row, size_t(count) * planes);
        return true;
    }
    int samples = SamplesPerPixel(png.colourType);
    for (uint32_t x = 0; x < count; ++x, out += outStep) {
        size_t first = size_t(x) * samples;
        switch (png.colourType) {
        case kPalette: {
            uint32_t index = Sample(row, first, depth);
            // Tested before the palette is read. A palette of 3 colours at depth 2 still lets a
            // pixel say 3, which is refused here.
            if (index >= png.paletteEntries) {
                std::snprintf(reason, reasonSize, "a pixel of the PNG uses colour %u, past the %u of its palette",
                              unsigned(index), unsigned(png.paletteEntries));
                return false;
            }
            std::memcpy(out, png.palette + 3 * index, 3);
            // The transparency chunk may be shorter than the palette; entries past its end are
            // opaque.
            if (planes == 4) out[3] = index < png.transparencyLength ? png.transparency[index] : 255;
            break;
        }
        case kGrey: {
            uint32_t v = Sample(row, first, depth);
            out[0] = out[1] = out[2] = To8(v, depth);
            // Compared before narrowing, because different 16-bit greys can share one 8-bit value:
            // 256 and 257 both become 1, yet only one may be transparent.
            if (planes == 4) out[3] = v == png.transparentGrey ? 0 : 255;
            break;
        }
        case kRgb: {
            uint32_t r = Sample(row, first, depth), g = Sample(row, first + 1, depth), b = Sample(row, first + 2, depth);
            out[0] = To8(r, depth), out[1] = To8(g, depth), out[2] = To8(b, depth);
            if (planes == 4)
                out[3] = r == png.transparentRgb[0] && g == png.transparentRgb[1] && b == png.transparentRgb[2] ? 0 : 255;
            break;
        }
        // DecodePng gives this colour type four planes in each case, so the alpha byte is written
        // without a test.
        case kGreyAlpha:
            out[0] = out[1] = out[2] = To8(Sample(row, first, depth), depth);
            out[3] = To8(Sample(row, first + 1, depth), depth);
            break;
        // RGBA that the copy above did not take: 16-bit samples, or pixels spread out by
        // interlacing.
        default:
            for (int c = 0; c < 4; ++c) out[c] = To8(Sample(row, first + c, depth), depth);
            break;
        }
    }
    return true;
}

ImageStatus DecodeRows(Inflater* z, const PngLayout& png, Image* image, char* reason, size_t reasonSize) {
    int bitsPerPixel = SamplesPerPixel(png.colourType) * png.depth;
    // The filters' distance in whole bytes: 6 for 16-bit RGB, and 1 for pixels smaller than a
    // byte.
    size_t step = size_t(bitsPerPixel >= 8 ? bitsPerPixel / 8 : 1);
    size_t widest = (size_t(png.width) * bitsPerPixel + 7) / 8;
    // Two rows, each with its filter byte in front. Sized for the full width, they hold a row of
    // any pass.
    uint8_t* rows = static_cast<uint8_t*>(std::malloc(2 * (widest + 1)));
    if (!rows) {
        std::snprintf(reason, reasonSize, "out of memory for a row of the PNG");
        return ImageNoMemory;
    }
    const Pass* passes = png.interlaced ? kAdam7 : kWhole;
    int passCount = png.interlaced ? 7 : 1;
    int planes = image->planes;
    ImageStatus status = ImageOk;
    for (int p = 0; p < passCount && status == ImageOk; ++p) {
        const Pass& pass = passes[p];
        // A pass without pixels has no bytes in the stream, not even filter bytes. An image 4
        // pixels wide has no second pass, which starts at column 4; reading for it would shift all
        // later rows.
        if (uint32_t(pass.x0) >= png.width || uint32_t(pass.y0) >= png.height) continue;
        // Rounds up, to count a last partial step. At width 10 the first pass has 17 / 8 = 2
        // pixels, columns 0 and 8, and the second 13 / 8 = 1, column 4.
        uint32_t count = (png.width - pass.x0 + pass.dx - 1) / pass.dx;
        uint32_t lines = (png.height - pass.y0 + pass.dy - 1) / pass.dy;
        size_t stride = (size_t(count) * bitsPerPixel + 7) / 8;
        uint8_t* current = rows;
        uint8_t* above = rows + widest + 1;
        // Each pass is filtered as an image of its own, so its first row must see zeros and not
        // the last row of the pass before.
        std::memset(above, 0, stride + 1);
        for (uint32_t line = 0; line < lines; ++line) {
            status = Inflate(z, current, stride + 1, reason, reasonSize);
            if (status != ImageOk) break;
            if (!Unfilter(current[0], current + 1, above + 1, stride, step)) {
                std::snprintf(reason, reasonSize, "a row of the PNG has filter type %u, which PNG does not define",
                              unsigned(current[0]));
                status = ImageBadFormat;
                break;
            }
            size_t y = pass.y0 + size_t(line) * pass.dy;
            // The output rows are packed without padding, so a row starts at y * width pixels.
            uint8_t* out = image->pixels + (y * png.width + pass.x0) * planes;
            if (!PutRow(png, current + 1, count, out, size_t(pass.dx) * planes, planes, reason, reasonSize)) {
                status = ImageBadFormat;
                break;
            }
            // The row just unfiltered becomes the one above the next. Swapping the pointers saves
            // a copy, and the older row is overwritten.
            uint8_t* swap = current;
            current = above;
            above = swap;
        }
    }
    std::free(rows);
    // The end of the stream is examined only if all rows succeeded; otherwise the reason already
    // written is kept.
    return status == ImageOk ? Finish(z, reason, reasonSize) : status;
}

// The profile of an iCCP chunk inflated into the image; a damaged one, an
// ancillary chunk, is left out rather than the image refused.
void TakeProfile(const PngLayout& png, Image* image) {
    const uint8_t* name = png.profile;
    // The chunk starts with a name of at most 79 bytes and its closing zero, so the search stops
    // after 80 bytes or at the chunk's end.
    const uint8_t* nameEnd = static_cast<const uint8_t*>(std::memchr(name, 0, png.profileLength < 80 ? png.profileLength : 80));
    // The length is tested before the method byte after the zero is read; method 0, deflate, is
    // the only one taken.
    if (!nameEnd || size_t(nameEnd - name) + 2 > png.profileLength || nameEnd[1] != 0) return;
    const uint8_t* deflated = nameEnd + 2;
    uLong deflatedSize = uLong(png.profileLength - (deflated - name));
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit(&z) != Z_OK) return;
    ByteBuffer profile{nullptr, 0, 0};
    uint8_t block[16384];
    z.next_in = const_cast<Bytef*>(deflated);
    z.avail_in = uInt(deflatedSize);
    int result = Z_OK;
    // The limit is tested between blocks, so the profile can pass it by less than one block, which
    // the test after the loop catches. Input that runs out early stops the loop with Z_BUF_ERROR.
    while (result == Z_OK && profile.size <= kMaxProfileBytes) {
        z.next_out = block;
        z.avail_out = sizeof block;
        result = inflate(&z, Z_NO_FLUSH);
        if ((result == Z_OK || result == Z_STREAM_END) && !AppendBytes(&profile, block, sizeof block - z.avail_out))
            result = Z_MEM_ERROR;
    }
    inflateEnd(&z);
    // Only a stream that reached its end, and so passed its check sum, is kept.
    if (result != Z_STREAM_END || profile.size == 0 || profile.size > kMaxProfileBytes) {
        std::free(profile.bytes);
        return;
    }
    // The buffer now belongs to the image, so it is not freed here.
    image->icc = profile.bytes;
    image->iccSize = profile.size;
}

// Copied because the layout only points into the file's bytes. If memory runs out the image goes
// without the block, and decoding still succeeds.
void TakeExif(const PngLayout& png, Image* image) {
    image->exif = static_cast<uint8_t*>(std::malloc(png.exifLength));
    if (!image->exif) return;
    std::memcpy(image->exif, png.exif, png.exifLength);
    image->exifSize = png.exifLength;
}

}  // namespace

ImageStatus DecodePng(const uint8_t* bytes, size_t size, Image* image, char* reason, size_t reasonSize) {
    *image = Image{0, 0, 0, nullptr};
    PngLayout png;
    // Must come first: the row decoder and NextData rely on the lengths, palette and header
    // checked here.
    if (!CheckPngChunks(bytes, size, &png, reason, reasonSize)) return ImageBadFormat;
    ImageStatus status = SizeStatus(png.width, png.height, reason, reasonSize);
    if (status != ImageOk) return status;
    // A transparency chunk gives grey, RGB and paletted images a fourth plane; without one they
    // come out as plain RGB.
    bool alpha = png.colourType == kGreyAlpha || png.colourType == kRgba || png.transparencyLength > 0;
    status = AllocatePixels(int32_t(png.width), int32_t(png.height), alpha ? 4 : 3, image, reason, reasonSize);
    if (status != ImageOk) return status;
    Inflater z;
    // Null allocator fields make zlib use its own allocation, and `ended` starts out false.
    std::memset(&z, 0, sizeof z);
    z.source = DataSource{bytes, size, png.firstData};
    if (inflateInit(&z.stream) != Z_OK) {
        FreeImage(image);
        std::snprintf(reason, reasonSize, "out of memory while inflating the PNG");
        return ImageNoMemory;
    }
    status = DecodeRows(&z, png, image, reason, reasonSize);
    // Releases zlib's state whether or not the rows succeeded, before the status is looked at.
    inflateEnd(&z.stream);
    if (status != ImageOk) {
        FreeImage(image);
        return status;
    }
    image->narrowed = png.depth == 16;
    // Taken only once the pixels are complete. Neither call reports a failure, so a bad profile
    // cannot cost the image.
    if (png.profile) TakeProfile(png, image);
    if (png.exif) TakeExif(png, image);
    return ImageOk;
}
