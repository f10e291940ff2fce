// The chunk structure of a PNG file, checked before its pixels are decoded:
// every chunk whole, the critical ones with a matching check sum, the header
// first and consistent, the palette and transparency fitting it.
#include <cstdio>
#include <cstring>

#include "host/images/image_decoders.h"

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;

// PNG stores numbers high byte first. Each byte is widened before its shift, so that a top byte of
// 0x80 or more does not land in the sign bit of an int.
uint32_t ReadU32Big(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct CrcTable {
    uint32_t entry[256];
};

// Made by the compiler, so that threads checking images at once never see
// it half built.
constexpr CrcTable MakeCrcTable() {
    CrcTable table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        // The CRC is worked low bit first, so the polynomial stands with its bits reversed. Entry
        // 128 is shifted seven times down to 1, and the eighth step makes it 0xEDB88320 itself.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table.entry[n] = c;
    }
    return table;
}

constexpr CrcTable kCrcTable = MakeCrcTable();

// Starts from all ones and inverts at the end, as PNG's CRC-32 requires; without either step
// undamaged chunks would be refused.
uint32_t Crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) crc = kCrcTable.entry[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// A chunk type in a message: its letters, '?' for any other byte.
char Letter(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? char(c) : '?';
}

// With a type, the text is itself the format and must hold exactly four %c; without one it is
// printed as it stands. The result is false so that a caller can refuse in one statement.
bool Refuse(char* reason, size_t reasonSize, const char* text, const uint8_t* type) {
    if (type) std::snprintf(reason, reasonSize, text, Letter(type[0]), Letter(type[1]), Letter(type[2]), Letter(type[3]));
    else std::snprintf(reason, reasonSize, "%s", text);
    return false;
}

// The header's depth and colour type as PNG allows them together.
bool ValidDepth(uint8_t colourType, uint8_t depth) {
    switch (colourType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2: case 4: case 6: return depth == 8 || depth == 16;
    }
    return false;
}

}  // namespace

bool CheckPngChunks(const uint8_t* bytes, size_t size, PngLayout* png, char* reason, size_t reasonSize) {
    // Null pointers and zero lengths stand for chunks not met; the branches below and the decoder
    // test them.
    std::memset(png, 0, sizeof *png);
    if (size < 8 || std::memcmp(bytes, kSignature, 8) != 0) return Refuse(reason, reasonSize, "not a PNG file", nullptr);
    size_t at = 8;
    bool first = true, seenData = false;
    for (;;) {
        // A chunk takes at least 12 bytes: length, type and check sum, four each. `at` never
        // passes `size`, so the subtraction cannot wrap.
        if (size - at < 12) return Refuse(reason, reasonSize, "the PNG file is cut short", nullptr);
        uint32_t length = ReadU32Big(bytes + at);
        const uint8_t* type = bytes + at + 4;
        if (length > kMaxChunkLength) return Refuse(reason, reasonSize, "a PNG chunk has an impossible length", nullptr);
        // The length is compared with what is left instead of being added to `at`, which could
        // overflow. With 20 bytes left, a length of 8 fits and 9 is cut short.
        if (size - at - 12 < length)
            return Refuse(reason, reasonSize, "the PNG file is cut short in its %c%c%c%c chunk", type);
        const uint8_t* data = type + 4;
        // Bit 0x20 makes the first letter lower case: clear in IHDR, set in tRNS. For an ancillary
        // chunk the sum is not compared.
        bool critical = !(type[0] & 0x20);
        // The sum covers the type and the data but not the length field, hence `length + 4` bytes
        // from the type.
        if (critical && Crc32(type, length + 4) != ReadU32Big(data + length))
            return Refuse(reason, reasonSize, "the PNG file is damaged: its %c%c%c%c chunk fails its check sum", type);
        if (first) {
            if (std::memcmp(type, "IHDR", 4) != 0 || length < 13)
                return Refuse(reason, reasonSize, "the PNG file does not start with its header chunk", nullptr);
            png->width = ReadU32Big(data);
            png->height = ReadU32Big(data + 4);
            png->depth = data[8];
            png->colourType = data[9];
            if (!ValidDepth(png->colourType, png->depth))
                return Refuse(reason, reasonSize, "the PNG header has a bit depth and colour type PNG does not define",
                              nullptr);
            if (data[10] != 0 || data[11] != 0)
                return Refuse(reason, reasonSize, "the PNG header names a compression or filter method PNG does not define",
                              nullptr);
            if (data[12] > 1)
                return Refuse(reason, reasonSize, "the PNG header names an interlace method PNG does not define", nullptr);
            png->interlaced = data[12] == 1;
            first = false;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            if (png->colourType == 3 && !png->palette)
                return Refuse(reason, reasonSize, "the PNG is paletted but has no palette before its image data", nullptr);
            // The offset of the chunk's length field, not of its data, because NextData walks
            // whole chunks from here.
            if (!seenData) png->firstData = at;
            seenData = true;
        } else if (std::memcmp(type, "PLTE", 4) == 0 && !seenData) {
            if (length == 0 || length % 3 != 0 || length > 3 * 256u)
                return Refuse(reason, reasonSize, "the PNG's palette has a length that is not 1 to 256 colours", nullptr);
            // A depth of 4 can name 16 colours, so 48 bytes is the most such a palette may hold.
            if (png->colourType == 3 && length / 3 > (1u << png->depth))
                return Refuse(reason, reasonSize, "the PNG's palette has more colours than its bit depth can name",
                              nullptr);
            // Points into the caller's bytes, as do the transparency, profile and EXIF pointers,
            // so the layout must not outlive them.
            png->palette = data;
            png->paletteEntries = length / 3;
        } else if (std::memcmp(type, "tRNS", 4) == 0 && !seenData) {
            // Grey has one 16-bit sample and RGB three; a palette has one alpha byte per entry,
            // perhaps for fewer entries than it holds, and must come first.
            bool fits = (png->colourType == 0 && length == 2) || (png->colourType == 2 && length == 6) ||
                        (png->colourType == 3 && png->palette && length >= 1 && length <= png->paletteEntries);
            if (!fits)
                return Refuse(reason, reasonSize, "the PNG's transparency chunk does not fit its colour type", nullptr);
            // Kept at the file's own depth, since PutRow compares it with samples not yet narrowed
            // to 8 bits.
            if (png->colourType == 0) png->transparentGrey = uint32_t(data[0]) << 8 | data[1];
            if (png->colourType == 2)
                for (int c = 0; c < 3; ++c) png->transparentRgb[c] = uint32_t(data[2 * c]) << 8 | data[2 * c + 1];
            png->transparency = data;
            png->transparencyLength = length;
        } else if (std::memcmp(type, "iCCP", 4) == 0 && !seenData && !png->profile) {
            png->profile = data;
            png->profileLength = length;
        } else if (std::memcmp(type, "eXIf", 4) == 0 && !png->exif && length >= 8) {
            png->exif = data;
            png->exifLength = length;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            if (!seenData) return Refuse(reason, reasonSize, "the PNG file has no image data", nullptr);
            return true;
        }
        // Chunks that no branch took are stepped over here. The length check above keeps `at`
        // within the file.
        at += 12 + size_t(length);
    }
}
