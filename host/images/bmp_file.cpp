// BMP files: the 12-byte core header up to the V5 header, 1, 2, 4, 8, 16, 24
// and 32 bits per pixel, RLE8 and RLE4, bit fields, rows stored bottom up or
// (height below 0) top down. The pixel array must be in the file whole.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/byte_order.h"
#include "host/images/image_decoders.h"

namespace {

// Decodes a BMP from memory in two steps: ReadInfo turns the headers, masks and palette into a
// BmpInfo, then DecodeRle or DecodeRows fills the pixels, as the compression field decides.
// ReadInfo must succeed first, because the pixel loops rely on its checks of size, pixel format
// and pixel offset. Both decoders place rows through RowOf and look up palette colours through
// PutIndex. A failure puts one line in `reason` and leaves the image without pixels.
constexpr size_t kFileHeaderSize = 14;
// Values of the header's compression field. ReadInfo refuses anything above the last one, so a
// further value would have to move that test.
constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kJpeg = 4, kPng = 5, kAlphaBitFields = 6;

// Where one colour sits in a pixel: `shift` zero bits below a run of `bits` ones. The mask 0x07E0
// gives shift 5 and bits 6.
struct Channel {
    uint32_t mask;
    int shift;
    int bits;
};

struct BmpInfo {
    int32_t width;
    int32_t height;
    // The sign of the stored height ends up here; `height` itself is positive once ReadInfo
    // succeeds.
    bool topDown;
    int bits;
    uint32_t compression;
    Channel channel[4];     // red, green, blue, alpha (mask 0: none)
    // Red, green, blue, the reverse of the file's order. Only the first paletteCount entries come
    // from the file.
    uint8_t palette[256][3];
    uint32_t paletteCount;  // entries present in the file
    size_t pixelsAt;
    size_t profileAt;       // an embedded colour profile (V5 header); size 0: none
    size_t profileSize;
};

ImageStatus Fail(char* reason, size_t reasonSize, const char* text) {
    std::snprintf(reason, reasonSize, "%s", text);
    return ImageBadFormat;
}

// A mask must be one run of set bits.
bool MakeChannel(uint32_t mask, Channel* channel) {
    *channel = Channel{mask, 0, 0};
    // An absent channel is valid and keeps bits at 0. It also has to leave here, since the loop
    // below would never end on a zero mask.
    if (!mask) return true;
    while (!(mask & 1)) {
        mask >>= 1;
        ++channel->shift;
    }
    while (mask & 1) {
        mask >>= 1;
        ++channel->bits;
    }
    // Bits left over mean a gap: 0x0F0F loses its low four ones and leaves 0xF0, so it is refused.
    return mask == 0;
}

// Scales a channel of any width to 0..255. Wide channels keep their top eight bits, so 1023 of 10
// bits gives 255. Narrow ones are scaled with rounding, so that full strength stays full: of 5
// bits, 31 gives 255 and 16 gives (16 * 255 + 15) / 31 = 132. The early return for an empty mask
// also prevents a division by zero, as `top` would be 0.
uint8_t ChannelValue(const Channel& c, uint32_t pixel) {
    if (!c.mask) return 0;
    uint32_t v = (pixel & c.mask) >> c.shift;
    if (c.bits >= 8) return uint8_t(v >> (c.bits - 8));
    uint32_t top = (1u << c.bits) - 1;
    return uint8_t((v * 255 + top / 2) / top);
}

// Reads the headers; a reason when they are cut short or contradict themselves.
ImageStatus ReadInfo(const uint8_t* b, size_t size, BmpInfo* info, char* reason, size_t reasonSize) {
    // DecodeBmp reuses one BmpInfo per thread, so this clears the palette, masks and profile of
    // the file before.
    std::memset(info, 0, sizeof *info);
    // The four bytes past the file header hold the size of the next header, which is read before
    // its own length can be checked.
    if (size < kFileHeaderSize + 4) return Fail(reason, reasonSize, "the BMP file is cut short in its header");
    uint32_t offBits = ReadU32(b + 10);
    uint32_t headerSize = ReadU32(b + 14);
    bool core = headerSize == 12;
    bool os2 = headerSize == 16 || headerSize == 64;
    if (!core && !os2 && headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 &&
        headerSize != 124)
        return Fail(reason, reasonSize, "the BMP header has a size no BMP version uses");
    if (size < kFileHeaderSize + headerSize) return Fail(reason, reasonSize, "the BMP file is cut short in its header");
    const uint8_t* h = b + kFileHeaderSize;
    int64_t width, height;
    if (core) {
        // The core header has unsigned 16-bit sizes and no compression field, so such a file is
        // never top down and compression stays 0, plain RGB.
        width = ReadU16(h + 4);
        height = ReadU16(h + 6);
        info->bits = ReadU16(h + 10);
    } else {
        width = int32_t(ReadU32(h + 4));
        height = int32_t(ReadU32(h + 8));
        info->bits = ReadU16(h + 14);
        // A 16-byte header ends right after the pixel size, so it has no compression field to
        // read.
        info->compression = headerSize > 16 ? ReadU32(h + 16) : kRgb;
    }
    if (os2 && info->compression == kBitFields)
        return Fail(reason, reasonSize, "the BMP is Huffman-compressed, which this host does not read");
    if (info->compression == kJpeg || info->compression == kPng)
        return Fail(reason, reasonSize, "the BMP holds an embedded JPEG or PNG, which this host does not read");
    if (info->compression > kAlphaBitFields)
        return Fail(reason, reasonSize, "the BMP uses a compression no BMP version defines");
    info->topDown = height < 0;
    // Done in 64 bits because the lowest 32-bit height, -2147483648, has no positive counterpart
    // in 32.
    if (height < 0) height = -height;
    ImageStatus sized = SizeStatus(width, height, reason, reasonSize);
    if (sized != ImageOk) return sized;
    info->width = int32_t(width);
    info->height = int32_t(height);

    int bits = info->bits;
    bool paletted = bits == 1 || bits == 2 || bits == 4 || bits == 8;
    if (!paletted && bits != 16 && bits != 24 && bits != 32)
        return Fail(reason, reasonSize, "the BMP has a pixel size no BMP version uses");
    if ((info->compression == kRle8 && bits != 8) || (info->compression == kRle4 && bits != 4) ||
        ((info->compression == kBitFields || info->compression == kAlphaBitFields) && bits != 16 && bits != 32))
        return Fail(reason, reasonSize, "the BMP's compression does not fit its pixel size");
    bool rle = info->compression == kRle8 || info->compression == kRle4;
    if (rle && info->topDown) return Fail(reason, reasonSize, "the BMP is run-length coded but stored top down");

    // Moves along the file: the end of the headers, then of any masks that follow them, which is
    // where a palette starts.
    size_t at = kFileHeaderSize + headerSize;
    uint32_t masks[4] = {0, 0, 0, 0};
    if (info->compression == kBitFields || info->compression == kAlphaBitFields) {
        int count = info->compression == kAlphaBitFields ? 4 : 3;
        const uint8_t* from = h + 40;
        // A 40-byte header is followed by its masks, while larger ones hold them at the same
        // offset, so only this case moves `at`: with three masks from 54 to 66.
        if (headerSize == 40) {
            if (size < at + 4 * size_t(count)) return Fail(reason, reasonSize, "the BMP file is cut short in its colour masks");
            at += 4 * size_t(count);
        } else if (headerSize < 52) {
            return Fail(reason, reasonSize, "the BMP header is too small for its colour masks");
        }
        for (int i = 0; i < count; ++i) masks[i] = ReadU32(from + 4 * i);
        if (count == 3 && headerSize >= 56) masks[3] = ReadU32(h + 52);
    } else if (bits == 16) {
        // Without masks, 16 bits mean five each for red, green and blue, with the top bit unused.
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else if (bits == 24 || bits == 32) {
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
        if (bits == 32) masks[3] = 0xFF000000u;  // used when any pixel sets it
    }
    for (int i = 0; i < 4; ++i)
        if (!MakeChannel(masks[i], &info->channel[i]))
            return Fail(reason, reasonSize, "a colour mask of the BMP is not one run of bits");

    // The later subtractions offBits - at and size - pixelsAt are unsigned and would wrap round
    // without this check.
    if (offBits < at || offBits > size) return Fail(reason, reasonSize, "the BMP's pixel data lies outside the file");
    if (paletted) {
        uint32_t wanted = core ? 0 : ReadU32(h + 32);
        // A count of 0 means the full palette. The cap keeps the entries within the 256 of the
        // array, whatever the header claims.
        if (wanted == 0 || wanted > (1u << bits)) wanted = 1u << bits;
        size_t entry = core ? 3 : 4;
        // Only entries stored before the pixel data count. With 4-byte entries from 54 and pixels
        // at 118 there is room for 16, so an 8-bit pixel of value 16 is later refused by PutIndex.
        size_t room = (offBits - at) / entry;
        info->paletteCount = wanted < room ? wanted : uint32_t(room);
        if (info->paletteCount == 0) return Fail(reason, reasonSize, "the BMP has no colour palette");
        for (uint32_t i = 0; i < info->paletteCount; ++i) {
            const uint8_t* e = b + at + i * entry;
            info->palette[i][0] = e[2];
            info->palette[i][1] = e[1];
            info->palette[i][2] = e[0];
        }
    }
    info->pixelsAt = offBits;
    // A V5 header's embedded profile, which must lie inside the file.
    constexpr uint32_t kProfileEmbedded = 0x4D424544;  // 'MBED'
    if (headerSize == 124 && ReadU32(h + 56) == kProfileEmbedded) {
        // The profile's offset counts from the info header, hence the 14 bytes added. The sum is
        // made in 64 bits, where two 32-bit values from the file cannot wrap past the check.
        uint64_t at = uint64_t(kFileHeaderSize) + ReadU32(h + 112), length = ReadU32(h + 116);
        if (at + length > size) return Fail(reason, reasonSize, "the BMP file is cut short in its colour profile");
        info->profileAt = size_t(at);
        info->profileSize = size_t(length);
    }
    return ImageOk;
}

// A palette index as a pixel; false (with a reason) for one past the palette.
bool PutIndex(const BmpInfo& info, uint32_t index, uint8_t* out, int planes, char* reason, size_t reasonSize) {
    if (index >= info.paletteCount) {
        std::snprintf(reason, reasonSize, "a pixel of the BMP uses colour %u, past the %u of its palette",
                      unsigned(index), unsigned(info.paletteCount));
        return false;
    }
    std::memcpy(out, info.palette[index], 3);
    if (planes == 4) out[3] = 255;
    return true;
}

uint8_t* RowOf(const Image& image, int32_t storedRow, bool topDown) {
    // Bottom-up files store the last row first: at height 100, stored row 0 becomes y 99.
    int32_t y = topDown ? storedRow : image.height - 1 - storedRow;
    return image.pixels + size_t(y) * image.width * image.planes;
}

uint32_t PixelBits(const uint8_t* row, int32_t x, int bits) {
    switch (bits) {
    case 16: return ReadU16(row + 2 * size_t(x));
    case 24: return uint32_t(row[3 * x]) | uint32_t(row[3 * x + 1]) << 8 | uint32_t(row[3 * x + 2]) << 16;
    case 32: return ReadU32(row + 4 * size_t(x));
    default: {
        size_t bit = size_t(x) * bits;
        // Small pixels are packed from the high bits down. At 4 bits, pixel 3 starts at bit 12:
        // byte 1, shifted by 8 - 4 - 4 = 0, so the low half. At 8 bits the shift is 0 and the
        // whole byte is kept.
        return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
    }
    }
}

// Tells whether the alpha channel is in use. Many 32-bit files leave the fourth byte at 0, and
// taking that as alpha would make the whole image transparent. It reads the rows without a length
// check of its own, so DecodeRows must check the stride against the file first.
bool AnyAlpha(const uint8_t* b, const BmpInfo& info, size_t stride) {
    if (!info.channel[3].mask) return false;
    for (int32_t row = 0; row < info.height; ++row)
        for (int32_t x = 0; x < info.width; ++x)
            if (ChannelValue(info.channel[3], PixelBits(b + info.pixelsAt + row * stride, x, info.bits))) return true;
    return false;
}

ImageStatus DecodeRows(const uint8_t* b, size_t size, const BmpInfo& info, Image* image, char* reason,
                       size_t reasonSize) {
    // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) /
    // 32 = 4 words, so 16 bytes for 15 of data.
    uint64_t stride = ((uint64_t(info.width) * info.bits + 31) / 32) * 4;
    // Comes before the allocation, so a short file that claims a large image costs no pixel
    // memory.
    if (stride * info.height > size - info.pixelsAt) {
        std::snprintf(reason, reasonSize, "the BMP file is cut short: its pixels need %llu bytes, it holds %llu",
                      (unsigned long long)(stride * info.height), (unsigned long long)(size - info.pixelsAt));
        return ImageBadFormat;
    }
    bool paletted = info.bits <= 8;
    // Bit fields with alpha, or 32 bits whose fourth byte is ever set: four planes.
    int planes = !paletted && AnyAlpha(b, info, size_t(stride)) ? 4 : 3;
    ImageStatus status = AllocatePixels(info.width, info.height, planes, image, reason, reasonSize);
    if (status != ImageOk) return status;
    for (int32_t row = 0; row < info.height; ++row) {
        const uint8_t* in = b + info.pixelsAt + size_t(row) * size_t(stride);
        uint8_t* out = RowOf(*image, row, info.topDown);
        for (int32_t x = 0; x < info.width; ++x, out += planes) {
            uint32_t pixel = PixelBits(in, x, info.bits);
            if (paletted) {
                // The continue belongs to the loop over x, so `out` still moves on by one pixel.
                if (PutIndex(info, pixel, out, planes, reason, reasonSize)) continue;
                FreeImage(image);
                return ImageBadFormat;
            }
            for (int c = 0; c < planes; ++c) out[c] = ChannelValue(info.channel[c], pixel);
        }
    }
    return ImageOk;
}

// RLE8 and RLE4: runs, literal runs, line ends, jumps and the end marker,
// which must come before the data does. Pixels a jump passes stay black; no
// run or jump may go past the end of its row or past the last row.
ImageStatus DecodeRle(const uint8_t* b, size_t size, const BmpInfo& info, Image* image, char* reason,
                      size_t reasonSize) {
    ImageStatus status = AllocatePixels(info.width, info.height, 3, image, reason, reasonSize);
    if (status != ImageOk) return status;
    // Fresh memory holds arbitrary bytes, and the data may jump over pixels or end early; those
    // become RGB 0, not palette entry 0.
    std::memset(image->pixels, 0, size_t(info.width) * info.height * 3);
    bool four = info.compression == kRle4;
    const uint8_t* p = b + info.pixelsAt;
    const uint8_t* end = b + size;
    int32_t x = 0, row = 0;
    // The reason when the data runs out before the end marker; the other failures write over it.
    char problem[160] = "the BMP file is cut short in its run-length data";
    // Pixels from x on in this row, `count` of them, before any is stored.
    auto fits = [&](int32_t count) {
        if (row >= info.height) {
            std::snprintf(problem, sizeof problem, "the BMP's run-length data goes past the last row");
            return false;
        }
        // Written as a subtraction because x never passes the width here; x equal to the width is
        // a full row, where only a count of 0 still fits.
        if (count > info.width - x) {
            std::snprintf(problem, sizeof problem, "a run in the BMP's run-length data goes past the end of its row");
            return false;
        }
        return true;
    };
    auto put = [&](uint32_t index) {
        // Moves x on by itself and checks no position, so fits must have approved the whole run
        // first. The false stands for bottom up, as ReadInfo refuses top-down RLE.
        uint8_t* out = RowOf(*image, row, false) + 3 * size_t(x++);
        return PutIndex(info, index, out, 3, problem, sizeof problem);
    };
    bool bad = false;
    while (!bad && end - p >= 2) {
        uint8_t count = p[0], value = p[1];
        p += 2;
        if (count > 0) {
            bad = !fits(count);
            // In RLE4 the two halves of the byte alternate, high half first: count 5 with value
            // 0x12 gives 1, 2, 1, 2, 1.
            for (int i = 0; i < count && !bad; ++i) bad = !put(four ? (i % 2 ? value & 15 : value >> 4) : value);
            continue;
        }
        if (value == 0) {
            x = 0;
            ++row;
        } else if (value == 1) {
            return ImageOk;
        } else if (value == 2) {
            if (end - p < 2) break;
            // The jump's columns are checked before x moves; its rows are checked by the test at
            // the end of the loop.
            bad = !fits(p[0]);
            x += p[0];
            row += p[1];
            p += 2;
        } else {
            size_t bytes = four ? (value + 1) / 2 : value;
            // Literal runs are padded to an even length: five RLE4 pixels take 3 bytes and occupy
            // 4. Skipping the unpadded length would put every later code out of step.
            size_t padded = (bytes + 1) & ~size_t(1);
            if (size_t(end - p) < padded) break;
            bad = !fits(value);
            for (int i = 0; i < value && !bad; ++i) bad = !put(four ? (i % 2 ? p[i / 2] & 15 : p[i / 2] >> 4) : p[i]);
            p += padded;
        }
        // The row may equal the height, because a line end after the last row is usual before the
        // end marker. Storing pixels there is still refused by fits.
        if (row > info.height) {
            std::snprintf(problem, sizeof problem, "the BMP's run-length data goes past the last row");
            bad = true;
        }
    }
    // Reached only on failure, since the end marker returns from inside the loop; data that simply
    // stops also arrives here.
    FreeImage(image);
    std::snprintf(reason, reasonSize, "%s", problem);
    return ImageBadFormat;
}

}  // namespace

bool LooksLikeBmp(const uint8_t* bytes, size_t size) {
    return size >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

ImageStatus DecodeBmp(const uint8_t* bytes, size_t size, Image* image, char* reason, size_t reasonSize) {
    *image = Image{0, 0, 0, nullptr};
    static thread_local BmpInfo info;  // a set of images is decoded on several threads
    ImageStatus status = ReadInfo(bytes, size, &info, reason, reasonSize);
    if (status != ImageOk) return status;
    status = info.compression == kRle8 || info.compression == kRle4
                 ? DecodeRle(bytes, size, info, image, reason, reasonSize)
                 : DecodeRows(bytes, size, info, image, reason, reasonSize);
    // Comes after decoding because AllocatePixels overwrites the whole Image and would lose a
    // profile set earlier. The profile is optional: without memory for the copy, the image is
    // still returned, with no profile.
    if (status == ImageOk && info.profileSize) {
        image->icc = static_cast<uint8_t*>(std::malloc(info.profileSize));
        if (image->icc) {
            std::memcpy(image->icc, bytes + info.profileAt, info.profileSize);
            image->iccSize = info.profileSize;
        }
    }
    return status;
}
