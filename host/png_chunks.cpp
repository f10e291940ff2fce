// The chunk structure of a PNG file, checked before stb_image decodes it:
// stb_image reads past a damaged chunk and skips the check sums.
#include <cstdio>
#include <cstring>

#include "host/image_decoders.h"

namespace {

// Walks the chunks of a PNG held in memory, from the signature to IEND, and refuses the file with
// a reason text at the first fault it meets. CheckPngChunks drives the walk and keeps its position
// inside the buffer by testing each chunk's length before reading its data or check sum. On the
// way it notes in the layout whether the file declares a transparent colour.
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;

uint32_t ReadU32Big(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint32_t Crc32(const uint8_t* data, size_t size) {
    static uint32_t table[256];
    // Entry 0 of a filled table is 0 by rights, so entry 1 is the one that tells whether the table
    // has been built.
    if (!table[1]) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
    }
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// A chunk type in a message: its letters, '?' for any other byte.
char Letter(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? char(c) : '?';
}

// With a type, text is a format holding four %c; without one it is printed as plain text. The
// false result lets callers refuse in one return statement.
bool Refuse(char* reason, size_t reasonSize, const char* text, const uint8_t* type) {
    if (type) std::snprintf(reason, reasonSize, text, Letter(type[0]), Letter(type[1]), Letter(type[2]), Letter(type[3]));
    else std::snprintf(reason, reasonSize, "%s", text);
    return false;
}

}  // namespace

bool CheckPngChunks(const uint8_t* bytes, size_t size, PngLayout* layout, char* reason, size_t reasonSize) {
    *layout = PngLayout{false};
    if (size < 8 || std::memcmp(bytes, kSignature, 8) != 0) return Refuse(reason, reasonSize, "not a PNG file", nullptr);
    size_t at = 8;
    bool first = true, seenData = false;
    uint8_t colourType = 0;
    for (;;) {
        // An empty chunk takes 12 bytes: length, type and check sum, 4 each. The position stays at
        // or below size, so the subtraction cannot wrap.
        if (size - at < 12) return Refuse(reason, reasonSize, "the PNG file is cut short", nullptr);
        uint32_t length = ReadU32Big(bytes + at);
        const uint8_t* type = bytes + at + 4;
        if (length > kMaxChunkLength) return Refuse(reason, reasonSize, "a PNG chunk has an impossible length", nullptr);
        if (size - at - 12 < length)
            return Refuse(reason, reasonSize, "the PNG file is cut short in its %c%c%c%c chunk", type);
        const uint8_t* data = type + 4;
        bool critical = !(type[0] & 0x20);
        // A clear bit 0x20 (a capital first letter) marks a critical chunk; others, tRNS among
        // them, pass unchecked. The sum covers type and data, hence length + 4, which the length
        // limit above keeps from wrapping.
        if (critical && Crc32(type, length + 4) != ReadU32Big(data + length))
            return Refuse(reason, reasonSize, "the PNG file is damaged: its %c%c%c%c chunk fails its check sum", type);
        if (first) {
            if (std::memcmp(type, "IHDR", 4) != 0 || length < 13)
                return Refuse(reason, reasonSize, "the PNG file does not start with its header chunk", nullptr);
            colourType = data[9];
            first = false;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            seenData = true;
        } else if (std::memcmp(type, "tRNS", 4) == 0 && !seenData && (colourType == 0 || colourType == 2)) {
            layout->transparentColour = true;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            if (!seenData) return Refuse(reason, reasonSize, "the PNG file has no image data", nullptr);
            return true;
        }
        at += 12 + size_t(length);
    }
}
