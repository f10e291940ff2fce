// The marker structure of a JPEG file, walked before its pixels are decoded:
// every segment whole, a frame header before the first scan, and the end
// marker after the last scan (a decoder would fill a cut file with grey).
// The EXIF block (APP1) and the ICC profile (APP2, in numbered pieces) are
// found on the way; ExtraJpegSegments writes them back.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/images/image_decoders.h"

namespace {

// Walks, collects and rebuilds JPEG segments. CheckJpegMarkers fills a JpegLayout with pointers
// into the caller's bytes, which must therefore stay alive until TakeJpegExtras has copied the
// EXIF block and the joined profile into an Image. InsertJpegExtras goes the other way: it splits
// an encoded JPEG near its start and puts both back as segments. The two directions share the
// segment names and the numbering of profile pieces from 1.
constexpr uint8_t kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA, kApp1 = 0xE1, kApp2 = 0xE2;
constexpr char kExifName[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr char kIccName[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
// A segment's length field counts itself, the name and the two numbering bytes, which leaves 65519
// bytes.
constexpr size_t kIccPiece = 65535 - 2 - sizeof kIccName - 2;  // profile bytes in one APP2 segment

uint32_t ReadU16Big(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// In this range C4 holds Huffman tables, C8 is reserved and CC sets arithmetic coding conditions;
// the others start a frame.
bool IsFrameHeader(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool Refuse(char* reason, size_t reasonSize, const char* text) {
    std::snprintf(reason, reasonSize, "%s", text);
    return false;
}

// Joins the profile's pieces in their numbered order; false when they do
// not make one whole profile (then none is kept).
bool JoinProfile(const JpegLayout& layout, uint8_t** profile, size_t* size) {
    // A profile that announces three pieces but has two is dropped here. The outputs stay
    // untouched on failure, so the image keeps its null profile.
    if (layout.iccPieces == 0 || layout.iccPieces != layout.iccCount) return false;
    size_t total = 0;
    for (int i = 0; i < layout.iccCount; ++i) {
        if (!layout.icc[i].data) return false;
        total += layout.icc[i].size;
    }
    // malloc(0) may return null, which would look like a lack of memory.
    uint8_t* joined = static_cast<uint8_t*>(std::malloc(total ? total : 1));
    if (!joined) return false;
    size_t at = 0;
    for (int i = 0; i < layout.iccCount; ++i) {
        std::memcpy(joined + at, layout.icc[i].data, layout.icc[i].size);
        at += layout.icc[i].size;
    }
    *profile = joined;
    *size = total;
    return true;
}

}  // namespace

bool CheckJpegMarkers(const uint8_t* b, size_t size, JpegLayout* layout, char* reason, size_t reasonSize) {
    // The walk depends on the zeros: a null pointer marks a piece or EXIF block not seen yet, and
    // an iccCount of 0 means no piece has set the count.
    std::memset(layout, 0, sizeof *layout);
    if (size < 4 || b[0] != 0xFF || b[1] != kSoi) return Refuse(reason, reasonSize, "not a JPEG file");
    size_t at = 2;
    bool frame = false, scanned = false;
    while (at < size) {
        if (b[at] != 0xFF) {
            // Entropy-coded data of a scan (or stray bytes, which decoders skip too).
            const void* next = std::memchr(b + at, 0xFF, size - at);
            // No further marker means no end marker either, so leaving the loop leads to the
            // refusal at the bottom.
            if (!next) break;
            at = size_t(static_cast<const uint8_t*>(next) - b);
            continue;
        }
        while (at < size && b[at] == 0xFF) ++at;  // fill bytes
        if (at == size) break;
        uint8_t marker = b[at++];
        // These have no length field. Reading one would take scan data for a segment length and
        // jump to a wrong place.
        if (marker == 0 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // a stuffed byte or a restart marker
        // The walk stops here, so bytes after the end marker are ignored.
        if (marker == kEoi) {
            if (!scanned) return Refuse(reason, reasonSize, "the JPEG file ends before its image data");
            return true;
        }
        if (marker == kSoi || marker == 0x01) return Refuse(reason, reasonSize, "the JPEG file is damaged: a marker out of place");
        if (size - at < 2) break;
        size_t length = ReadU16Big(b + at);
        if (length < 2) return Refuse(reason, reasonSize, "the JPEG file is damaged: a segment shorter than its length field");
        if (size - at < length) break;
        const uint8_t* data = b + at + 2;
        size_t dataSize = length - 2;
        if (IsFrameHeader(marker)) {
            // Six bytes cover the sample precision (1), height (2), width (2) and component count
            // (1), hence the offsets 1 and 3 below.
            if (dataSize < 6) return Refuse(reason, reasonSize, "the JPEG frame header is cut short");
            layout->height = ReadU16Big(data + 1);
            layout->width = ReadU16Big(data + 3);
            frame = true;
        } else if (marker == kSos) {
            if (!frame) return Refuse(reason, reasonSize, "the JPEG file has a scan before its frame header");
            scanned = true;
        } else if (marker == kApp1 && !layout->exif && dataSize > sizeof kExifName &&
                   std::memcmp(data, kExifName, sizeof kExifName) == 0) {
            layout->exif = data + sizeof kExifName;
            layout->exifSize = dataSize - sizeof kExifName;
        } else if (marker == kApp2 && dataSize > sizeof kIccName + 2 && std::memcmp(data, kIccName, sizeof kIccName) == 0) {
            int number = data[sizeof kIccName], count = data[sizeof kIccName + 1];
            // A piece is taken only if its number fits the count, the count agrees with the pieces
            // before it and its slot is empty. Others are skipped without refusing the file, so
            // iccPieces counts distinct pieces.
            if (number >= 1 && number <= count && count <= JpegLayout::kMaxIccPieces &&
                (layout->iccCount == 0 || layout->iccCount == count) && !layout->icc[number - 1].data) {
                layout->iccCount = count;
                layout->icc[number - 1] = JpegLayout::Piece{data + sizeof kIccName + 2, dataSize - sizeof kIccName - 2};
                ++layout->iccPieces;
            }
        }
        // After a scan header this lands on the entropy-coded data, which the top of the loop
        // skips up to the next 0xFF.
        at += length;
    }
    return Refuse(reason, reasonSize, scanned ? "the JPEG file is cut short: its end marker is missing"
                                              : "the JPEG file is cut short before its image data");
}

void TakeJpegExtras(const JpegLayout& layout, Image* image) {
    if (layout.exif && layout.exifSize) {
        image->exif = static_cast<uint8_t*>(std::malloc(layout.exifSize));
        if (image->exif) {
            std::memcpy(image->exif, layout.exif, layout.exifSize);
            image->exifSize = layout.exifSize;
        }
    }
    JoinProfile(layout, &image->icc, &image->iccSize);
}

bool InsertJpegExtras(const Image& image, const ByteBuffer& encoded, ByteBuffer* out) {
    const uint8_t* b = encoded.bytes;
    if (encoded.size < 4 || b[0] != 0xFF || b[1] != kSoi) return false;
    // After the start marker and the JFIF segment, where readers look first.
    size_t at = 2;
    // The length field starts at offset 4 and counts itself: a usual JFIF segment of length 16
    // ends at 20.
    if (b[2] == 0xFF && b[3] == 0xE0 && encoded.size >= 6) at = 4 + ReadU16Big(b + 4);
    if (at > encoded.size) return false;
    bool ok = AppendBytes(out, b, at);
    // A block over 65527 bytes does not fit one segment and is left out; the JPEG is still
    // written.
    if (ok && image.exifSize && image.exifSize <= 65535 - 2 - sizeof kExifName) {
        size_t length = 2 + sizeof kExifName + image.exifSize;
        uint8_t head[4] = {0xFF, kApp1, uint8_t(length >> 8), uint8_t(length)};
        ok = AppendBytes(out, head, 4) && AppendBytes(out, kExifName, sizeof kExifName) &&
             AppendBytes(out, image.exif, image.exifSize);
    }
    // Rounds up: 100000 bytes give two pieces, of 65519 and 34481 bytes.
    size_t pieces = (image.iccSize + kIccPiece - 1) / kIccPiece;
    // The piece count is stored in one byte, so a profile needing more than 255 pieces is left out
    // as a whole.
    for (size_t i = 0; ok && image.iccSize && pieces <= 255 && i < pieces; ++i) {
        size_t piece = i + 1 < pieces ? kIccPiece : image.iccSize - i * kIccPiece;
        size_t length = 2 + sizeof kIccName + 2 + piece;
        uint8_t head[4] = {0xFF, kApp2, uint8_t(length >> 8), uint8_t(length)};
        uint8_t numbering[2] = {uint8_t(i + 1), uint8_t(pieces)};
        ok = AppendBytes(out, head, 4) && AppendBytes(out, kIccName, sizeof kIccName) &&
             AppendBytes(out, numbering, 2) && AppendBytes(out, image.icc + i * kIccPiece, piece);
    }
    return ok && AppendBytes(out, b + at, encoded.size - at);
}
