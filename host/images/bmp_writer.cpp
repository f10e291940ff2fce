// BMP files written row by row: 24 bits, or 32 bits with bit fields for an
// image with alpha (a V4 header, as readers expect alpha only there). An
// image with a colour profile gets a V5 header and the profile embedded
// after the pixels.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/images/image_decoders.h"

namespace {

// Appends a complete BMP to a byte buffer. EncodeBmp works out the sizes first and reserves room
// for the whole file in one step; the header then goes in through AppendBytes, the pixel rows are
// written straight into the reserved space behind the buffer's size, and the profile follows. The
// reservation has to come first, because the later steps do not check for failure.
constexpr uint32_t kRgb = 0, kBitFields = 3;
constexpr uint32_t kProfileEmbedded = 0x4D424544;  // 'MBED'
constexpr uint32_t kCalibratedRgb = 0x73524742;    // 'sRGB'
constexpr uint32_t kIntentImages = 4;

void PutU16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
}

void PutU32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}

}  // namespace

ImageStatus EncodeBmp(const Image& image, ByteBuffer* out, char* reason, size_t reasonSize) {
    bool alpha = image.planes == 4;
    bool profile = image.iccSize > 0;
    uint32_t headerSize = profile ? 124 : alpha ? 108 : 40;
    // Rows of 24-bit pixels are padded to a multiple of four bytes: a width of 5 gives (15 + 3) &
    // ~3 = 16. Four-byte pixels need no padding.
    size_t stride = alpha ? size_t(image.width) * 4 : (size_t(image.width) * 3 + 3) & ~size_t(3);
    size_t pixelBytes = stride * size_t(image.height);
    size_t pixelsAt = 14 + headerSize;
    size_t total = pixelsAt + pixelBytes + image.iccSize;
    if (total > 0xFFFFFFFFu) {
        std::snprintf(reason, reasonSize, "the image is too large for a BMP file");
        return ImageTooLarge;
    }
    if (!ReserveBytes(out, out->size + total)) {
        std::snprintf(reason, reasonSize, "out of memory while encoding the BMP");
        return ImageNoMemory;
    }
    uint8_t header[14 + 124];
    // Fields not set below, such as the reserved ones, have to read as zero.
    std::memset(header, 0, sizeof header);
    header[0] = 'B', header[1] = 'M';
    PutU32(header + 2, uint32_t(total));
    PutU32(header + 10, uint32_t(pixelsAt));
    uint8_t* h = header + 14;
    PutU32(h, headerSize);
    PutU32(h + 4, uint32_t(image.width));
    PutU32(h + 8, uint32_t(image.height));  // bottom up
    PutU16(h + 12, 1);
    PutU16(h + 14, alpha ? 32 : 24);
    PutU32(h + 16, alpha ? kBitFields : kRgb);
    PutU32(h + 20, uint32_t(pixelBytes));
    PutU32(h + 24, 2835);  // 72 dots per inch
    PutU32(h + 28, 2835);
    if (headerSize > 40) {
        // The masks match the byte order of the row loop: red in bits 16 to 23 is byte 2 of a
        // little-endian pixel.
        if (alpha) {
            PutU32(h + 40, 0x00FF0000);
            PutU32(h + 44, 0x0000FF00);
            PutU32(h + 48, 0x000000FF);
            PutU32(h + 52, 0xFF000000u);
        }
        PutU32(h + 56, profile ? kProfileEmbedded : kCalibratedRgb);
    }
    if (profile) {
        PutU32(h + 108, kIntentImages);
        // A 2 x 2 image of 24 bits has 16 pixel bytes, so this is 124 + 16 = 140, while the
        // profile sits 154 bytes into the file.
        PutU32(h + 112, uint32_t(headerSize + pixelBytes));  // from the start of this header
        PutU32(h + 116, uint32_t(image.iccSize));
    }
    AppendBytes(out, header, pixelsAt);
    uint8_t* row = out->bytes + out->size;
    for (int32_t y = image.height - 1; y >= 0; --y, row += stride) {
        const uint8_t* from = image.pixels + size_t(y) * image.width * image.planes;
        uint8_t* to = row;
        for (int32_t x = 0; x < image.width; ++x, from += image.planes) {
            to[0] = from[2], to[1] = from[1], to[2] = from[0];
            if (alpha) to[3] = from[3];
            to += alpha ? 4 : 3;
        }
        std::memset(to, 0, size_t(row + stride - to));
    }
    // Until here the buffer does not count the rows; without this step the profile would be
    // written over them.
    out->size += pixelBytes;
    AppendBytes(out, image.icc, image.iccSize);
    return ImageOk;
}
