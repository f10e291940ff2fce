// TIFF structures for what a photograph carries: the orientation tag read
// from an EXIF block (itself TIFF-shaped), and a colour profile and an
// orientation added to a TIFF file the system's encoder wrote (it takes
// neither). The file gets a new first directory, with the added tags among
// its own, at its end; everything the old one points to stays where it is.
#include <cstring>

#include "host/images/image_decoders.h"

namespace {

// Reads the orientation out of an EXIF block and adds tags to a finished TIFF file. Both start
// with OpenTiff, which finds the byte order and checks that the whole first directory lies inside
// the data, so later reads of its entries need no further checks. AddTiffTags merges old and new
// entries in a buffer, appends profile and directory to the file, and last points the header at
// the new directory. Until that write a reader still finds the old one.
constexpr uint16_t kOrientationTag = 0x0112, kIccTag = 34675;
constexpr uint16_t kShort = 3, kUndefined = 7;
constexpr size_t kEntrySize = 12;
constexpr uint32_t kMaxEntries = 4096;

struct TiffBytes {
    const uint8_t* bytes;
    size_t size;
    bool big;  // "MM": big-endian

    // Compares with size - at, as at + length could wrap round; the first test keeps the
    // subtraction from doing so.
    bool Has(size_t at, size_t length) const { return at <= size && length <= size - at; }
    uint32_t U16(size_t at) const {
        const uint8_t* p = bytes + at;
        return big ? uint32_t(p[0]) << 8 | p[1] : uint32_t(p[1]) << 8 | p[0];
    }
    uint32_t U32(size_t at) const {
        const uint8_t* p = bytes + at;
        return big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                   : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
};

bool OpenTiff(const uint8_t* bytes, size_t size, TiffBytes* tiff, size_t* firstDirectory) {
    if (size < 8) return false;
    if (bytes[0] == 'I' && bytes[1] == 'I') *tiff = TiffBytes{bytes, size, false};
    else if (bytes[0] == 'M' && bytes[1] == 'M') *tiff = TiffBytes{bytes, size, true};
    else return false;
    if (tiff->U16(2) != 42) return false;
    *firstDirectory = tiff->U32(4);
    // The extent is the 2-byte count, 12 bytes an entry and the 4-byte offset of the next
    // directory: 10 entries need 2 + 120 + 4 = 126 bytes.
    return tiff->Has(*firstDirectory, 2) && tiff->Has(*firstDirectory + 2, tiff->U16(*firstDirectory) * kEntrySize + 4);
}

void Put16(uint8_t* p, uint32_t v, bool big) {
    if (big) p[0] = uint8_t(v >> 8), p[1] = uint8_t(v);
    else p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
}

void Put32(uint8_t* p, uint32_t v, bool big) {
    if (big) p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
    else p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}

}  // namespace

uint16_t ExifOrientation(const uint8_t* exif, size_t size) {
    TiffBytes tiff;
    size_t directory;
    if (!exif || !OpenTiff(exif, size, &tiff, &directory)) return 0;
    uint32_t count = tiff.U16(directory);
    for (uint32_t i = 0; i < count; ++i) {
        size_t entry = directory + 2 + i * kEntrySize;
        if (tiff.U16(entry) == kOrientationTag && tiff.U16(entry + 2) == kShort && tiff.U32(entry + 4) == 1) {
            uint32_t value = tiff.U16(entry + 8);
            // 0 means no usable orientation, and AddTiffTags adds no tag for it.
            return value >= 1 && value <= 8 ? uint16_t(value) : 0;
        }
    }
    return 0;
}

bool AddTiffTags(ByteBuffer* file, const uint8_t* icc, size_t iccSize, uint16_t orientation) {
    if (!iccSize && !orientation) return true;
    TiffBytes tiff;
    size_t directory;
    if (!OpenTiff(file->bytes, file->size, &tiff, &directory)) return false;
    uint32_t count = tiff.U16(directory);
    if (count > kMaxEntries) return false;
    bool big = tiff.big;
    // The old entries, less any of the tags added, and the added ones, by tag.
    static thread_local uint8_t entries[(kMaxEntries + 2) * kEntrySize];
    uint32_t kept = 0;
    // Offsets in TIFF are even, so both places round up: a file of 1001 bytes puts the profile at
    // 1002, and 501 bytes of profile put the directory at 1504.
    size_t profileAt = (file->size + 1) & ~size_t(1);
    size_t directoryAt = (profileAt + iccSize + 1) & ~size_t(1);
    uint8_t added[2][kEntrySize];
    int addedCount = 0;
    // The orientation goes first because its tag is the lower one; the merge below needs added in
    // ascending order.
    if (orientation) {
        uint8_t* e = added[addedCount++];
        std::memset(e, 0, kEntrySize);
        Put16(e, kOrientationTag, big), Put16(e + 2, kShort, big), Put32(e + 4, 1, big), Put16(e + 8, orientation, big);
    }
    if (iccSize) {
        uint8_t* e = added[addedCount++];
        Put16(e, kIccTag, big), Put16(e + 2, kUndefined, big), Put32(e + 4, uint32_t(iccSize), big);
        Put32(e + 8, uint32_t(profileAt), big);
    }
    int next = 0;
    for (uint32_t i = 0; i <= count; ++i) {
        // 0x10000 lies above any 16-bit tag, so the extra round after the last old entry writes
        // out whatever is still to be added.
        uint32_t tag = i < count ? tiff.U16(directory + 2 + i * kEntrySize) : 0x10000;
        while (next < addedCount && TiffBytes{added[next], kEntrySize, big}.U16(0) <= tag)
            std::memcpy(entries + kEntrySize * kept++, added[next++], kEntrySize);
        if (i == count) break;
        // The new entry went in just before, since the merge takes equal tags too; skipping the
        // old one keeps the tag from appearing twice.
        if (tag == kOrientationTag && orientation) continue;
        if (tag == kIccTag && iccSize) continue;
        std::memcpy(entries + kEntrySize * kept++, tiff.bytes + directory + 2 + i * kEntrySize, kEntrySize);
    }
    // Carried over so that any further directories stay linked.
    uint32_t following = tiff.U32(directory + 2 + count * kEntrySize);
    size_t total = directoryAt + 2 + kept * kEntrySize + 4;
    // TIFF offsets have 32 bits. Room for everything is reserved here, so the appends below go
    // unchecked; the old directory is not read after this point.
    if (total > 0xFFFFFFFFu || !ReserveBytes(file, total)) return false;
    static const uint8_t kZeros[2] = {0, 0};
    // The gap is 0 or 1 byte, which kZeros covers.
    AppendBytes(file, kZeros, profileAt - file->size);
    AppendBytes(file, icc, iccSize);
    AppendBytes(file, kZeros, directoryAt - file->size);
    uint8_t head[2], tail[4];
    Put16(head, kept, big);
    Put32(tail, following, big);
    AppendBytes(file, head, 2);
    AppendBytes(file, entries, kept * kEntrySize);
    AppendBytes(file, tail, 4);
    Put32(file->bytes + 4, uint32_t(directoryAt), big);
    return true;
}
