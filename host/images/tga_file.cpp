// TGA files: colour-mapped, true-colour and grey images, plain or
// run-length coded, 8, 15, 16, 24 and 32 bits per pixel, either origin. All
// the pixels must be in the file.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/byte_order.h"
#include "host/images/image_decoders.h"

namespace {

// Turns a TGA file held in memory into RGB or RGBA pixels with the top left pixel first.
// LooksLikeTga judges the header alone, and DecodeTga does the work in steps: ReadInfo checks the
// header and loads the colour map, ReadValues unpacks the stored values in file order, a first
// pass over them settles whether alpha is needed, and a second writes the pixels. The shared
// TgaInfo carries the header's facts between the steps. DecodeTga expects a header that
// LooksLikeTga accepts, since image type and pixel size are tested only there.
constexpr size_t kHeaderSize = 18;
constexpr uint8_t kMapped = 1, kTrueColour = 2, kGrey = 3, kRleFlag = 8;
constexpr uint8_t kTopOrigin = 0x20, kRightOrigin = 0x10, kInterleave = 0xC0;

struct TgaInfo {
    int32_t width;
    int32_t height;
    uint8_t type;         // without the RLE flag
    bool rle;
    // Bits of one stored value; in a colour-mapped image that is the width of an index, not of a
    // colour.
    int bits;
    int alphaBits;        // from the descriptor
    uint8_t descriptor;
    // RGBA entries, with the first stored colour in slot 0. A pixel's index therefore has mapFirst
    // taken off before the lookup.
    uint8_t map[256 * 256][4];
    uint32_t mapFirst;
    uint32_t mapLength;
    // Offset of the pixel data, after the header, the identification field and any colour map; at
    // most the file's size once ReadInfo succeeds.
    size_t pixelsAt;
};

ImageStatus Fail(char* reason, size_t reasonSize, const char* text) {
    std::snprintf(reason, reasonSize, "%s", text);
    return ImageBadFormat;
}

bool ValidPixelSize(uint8_t type, int bits) {
    switch (type) {
    case kMapped: return bits == 8 || bits == 16;
    case kTrueColour: return bits == 15 || bits == 16 || bits == 24 || bits == 32;
    case kGrey: return bits == 8 || bits == 16;
    }
    return false;
}

// One stored colour (15, 16, 24 or 32 bits) as RGBA.
void Colour(const uint8_t* p, int bits, bool alphaBit, uint8_t* out) {
    if (bits == 15 || bits == 16) {
        uint32_t v = ReadU16(p);
        // Widens 5 bits to 8 so that both ends are exact: 0 stays 0, 31 becomes 255, and 16
        // becomes 16 * 255 / 31 = 131.
        out[0] = uint8_t(((v >> 10) & 31) * 255 / 31);
        out[1] = uint8_t(((v >> 5) & 31) * 255 / 31);
        out[2] = uint8_t((v & 31) * 255 / 31);
        // The top bit is alpha only when the caller says so; otherwise the colour is opaque
        // whatever that bit holds.
        out[3] = alphaBit ? ((v & 0x8000) ? 255 : 0) : 255;
        return;
    }
    // Stored as blue, green, red, so the order is turned round.
    out[0] = p[2];
    out[1] = p[1];
    out[2] = p[0];
    out[3] = bits == 32 ? p[3] : 255;
}

ImageStatus ReadInfo(const uint8_t* b, size_t size, TgaInfo* info, char* reason, size_t reasonSize) {
    if (size < kHeaderSize) return Fail(reason, reasonSize, "the TGA file is cut short in its header");
    // Type and run-length flag share a byte: 10 is 8 + 2, a run-length coded true-colour image.
    info->type = b[2] & 7;
    info->rle = (b[2] & kRleFlag) != 0;
    info->bits = b[16];
    info->descriptor = b[17];
    info->alphaBits = b[17] & 15;
    if (info->descriptor & kInterleave) return Fail(reason, reasonSize, "the TGA uses interleaved rows, which this host does not read");
    ImageStatus sized = SizeStatus(ReadU16(b + 12), ReadU16(b + 14), reason, reasonSize);
    if (sized != ImageOk) return sized;
    info->width = ReadU16(b + 12);
    info->height = ReadU16(b + 14);
    // Byte 0 is the length of the identification field, which lies between the header and the
    // colour map and is skipped.
    size_t at = kHeaderSize + b[0];
    uint32_t mapFirst = ReadU16(b + 3), mapLength = ReadU16(b + 5);
    int mapBits = b[7];
    if (b[1] == 1) {
        if (mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32)
            return Fail(reason, reasonSize, "the TGA's colour map has an entry size TGA does not define");
        // Entry sizes round up to whole bytes, so 15 bits take 2.
        size_t mapBytes = size_t(mapLength) * ((mapBits + 7) / 8);
        if (size < at + mapBytes) return Fail(reason, reasonSize, "the TGA file is cut short in its colour map");
        // A map that comes with a true-colour or grey image is not loaded, but its bytes still
        // have to be stepped over to reach the pixels.
        if (info->type == kMapped) {
            if (mapFirst + mapLength > 65536u) return Fail(reason, reasonSize, "the TGA's colour map runs past index 65535");
            if (mapLength == 0) return Fail(reason, reasonSize, "the TGA is colour-mapped but its colour map is empty");
            if (mapFirst >= mapLength) {
                std::snprintf(reason, reasonSize, "the TGA's colour map starts at index %u, past its length of %u",
                              unsigned(mapFirst), unsigned(mapLength));
                return ImageBadFormat;
            }
            for (uint32_t i = 0; i < mapLength; ++i)
                Colour(b + at + i * ((mapBits + 7) / 8), mapBits, mapBits == 16 && info->alphaBits == 1, info->map[i]);
        }
        at += mapBytes;
    } else if (info->type == kMapped) {
        return Fail(reason, reasonSize, "the TGA is colour-mapped but has no colour map");
    }
    info->mapFirst = mapFirst;
    info->mapLength = info->type == kMapped ? mapLength : 0;
    // Catches an identification field that runs past the end when there is no map. ReadValues
    // depends on this, as it takes the remaining length as end - p.
    if (size < at) return Fail(reason, reasonSize, "the TGA file is cut short in its header");
    info->pixelsAt = at;
    return ImageOk;
}

enum ValuesRead { ValuesWhole, ValuesCut, ValuesPastEnd };

// The stored pixel values, run-length decoded where they are coded: cut when
// the data ends first, past the end when a packet runs past the last pixel.
ValuesRead ReadValues(const uint8_t* b, size_t size, const TgaInfo& info, uint8_t* values, size_t count, int bytes) {
    const uint8_t* p = b + info.pixelsAt;
    const uint8_t* end = b + size;
    if (!info.rle) {
        // Dividing the bytes left, instead of multiplying count, keeps the comparison free of
        // overflow. Bytes after the last pixel are ignored.
        if (size_t(end - p) / size_t(bytes) < count) return ValuesCut;
        std::memcpy(values, p, count * bytes);
        return ValuesWhole;
    }
    size_t done = 0;
    while (done < count) {
        if (p == end) return ValuesCut;
        uint8_t packet = *p++;
        // The low seven bits hold the length less one. 0x83 repeats the one value that follows 4
        // times; 0x02 is followed by 3 separate values.
        size_t n = (packet & 127) + 1;
        // Tested before anything is written, so no packet writes beyond values. Packets may cross
        // from one row into the next, as only the image's total counts.
        if (n > count - done) return ValuesPastEnd;
        if (packet & 128) {
            if (end - p < bytes) return ValuesCut;
            for (size_t i = 0; i < n; ++i) std::memcpy(values + (done + i) * bytes, p, size_t(bytes));
            p += bytes;
        } else {
            if (size_t(end - p) / size_t(bytes) < n) return ValuesCut;
            std::memcpy(values + done * bytes, p, n * bytes);
            p += n * bytes;
        }
        done += n;
    }
    return ValuesWhole;
}

}  // namespace

bool LooksLikeTga(const uint8_t* bytes, size_t size) {
    if (size < kHeaderSize) return false;
    uint8_t mapType = bytes[1], type = bytes[2];
    // Without the run-length flag the type must be 1, 2 or 3; higher bits that are set make it too
    // large and rule the file out.
    if (mapType > 1 || (type & ~kRleFlag) == 0 || (type & ~kRleFlag) > kGrey) return false;
    if ((type & 7) == kMapped && mapType != 1) return false;
    if (mapType == 1 && bytes[7] != 15 && bytes[7] != 16 && bytes[7] != 24 && bytes[7] != 32) return false;
    return ValidPixelSize(type & 7, bytes[16]) && ReadU16(bytes + 12) > 0 && ReadU16(bytes + 14) > 0;
}

ImageStatus DecodeTga(const uint8_t* bytes, size_t size, Image* image, char* reason, size_t reasonSize) {
    *image = Image{0, 0, 0, nullptr};
    static thread_local TgaInfo info;  // large; and a set of images is decoded on several threads
    // The structure outlives the call, so the previous image's fields on this thread are cleared
    // first.
    std::memset(&info, 0, sizeof info);
    ImageStatus status = ReadInfo(bytes, size, &info, reason, reasonSize);
    if (status != ImageOk) return status;
    int bytesPer = (info.bits + 7) / 8;
    size_t count = size_t(info.width) * info.height;
    uint8_t* values = static_cast<uint8_t*>(std::malloc(count * bytesPer));
    if (!values) {
        std::snprintf(reason, reasonSize, "out of memory");
        return ImageNoMemory;
    }
    ValuesRead read = ReadValues(bytes, size, info, values, count, bytesPer);
    if (read != ValuesWhole) {
        std::free(values);
        return Fail(reason, reasonSize, read == ValuesPastEnd ? "a run-length packet of the TGA goes past its last pixel"
                                        : info.rle          ? "the TGA file is cut short in its run-length data"
                                                            : "the TGA file is cut short in its pixels");
    }
    bool alphaBit = info.bits == 16 && info.alphaBits == 1;
    bool greyAlpha = info.type == kGrey && info.bits == 16;
    bool anyAlpha = false;
    // Settles the number of planes before the pixels are allocated, and checks every index of a
    // mapped image.
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* v = values + i * bytesPer;
        if (info.type == kMapped) {
            uint32_t index = bytesPer == 2 ? ReadU16(v) : v[0];
            // The first test protects the unsigned subtraction in the second. A map with first
            // index 2 and length 10 allows 2 to 11.
            if (index < info.mapFirst || index - info.mapFirst >= info.mapLength) {
                std::free(values);
                std::snprintf(reason, reasonSize, "a pixel of the TGA uses colour %u, outside its map of %u to %u",
                              unsigned(index), unsigned(info.mapFirst), unsigned(info.mapFirst + info.mapLength - 1));
                return ImageBadFormat;
            }
            anyAlpha = anyAlpha || info.map[index - info.mapFirst][3] != 255;
        } else if (info.type == kTrueColour) {
            // A 32-bit image whose descriptor declares no alpha bits and whose fourth bytes are
            // all 0 counts as opaque; taken as alpha, they would make it wholly transparent.
            anyAlpha = anyAlpha || (info.bits == 32 ? v[3] != 0 || info.alphaBits != 0 : alphaBit);
        } else {
            anyAlpha = greyAlpha;
        }
        // One hit settles it for the other types, but a mapped image goes on, because its
        // remaining indices are still unchecked.
        if (anyAlpha && info.type != kMapped) break;
    }
    int planes = anyAlpha ? 4 : 3;
    status = AllocatePixels(info.width, info.height, planes, image, reason, reasonSize);
    if (status != ImageOk) {
        std::free(values);
        return status;
    }
    bool top = info.descriptor & kTopOrigin, right = info.descriptor & kRightOrigin;
    for (int32_t row = 0; row < info.height; ++row) {
        // Rows are stored from the bottom unless the flag is set: with a height of 4, stored row 0
        // lands in y = 3.
        int32_t y = top ? row : info.height - 1 - row;
        for (int32_t column = 0; column < info.width; ++column) {
            int32_t x = right ? info.width - 1 - column : column;
            const uint8_t* v = values + (size_t(row) * info.width + column) * bytesPer;
            uint8_t rgba[4] = {0, 0, 0, 255};
            if (info.type == kMapped) {
                uint32_t index = bytesPer == 2 ? ReadU16(v) : v[0];  // inside the map, checked above
                std::memcpy(rgba, info.map[index - info.mapFirst], 4);
            } else if (info.type == kGrey) {
                rgba[0] = rgba[1] = rgba[2] = v[0];
                if (greyAlpha) rgba[3] = v[1];
            } else {
                Colour(v, info.bits, alphaBit, rgba);
            }
            // Copies 3 or 4 bytes, so the alpha value is dropped when no pixel needs it.
            std::memcpy(image->pixels + (size_t(y) * info.width + x) * planes, rgba, size_t(planes));
        }
    }
    std::free(values);
    return ImageOk;
}
