// The image formats the substitute host decodes itself: BMP and TGA in full,
// PNG with zlib for its compressed data (stb_image decodes JPEG).
// Every decoder refuses a file that is cut short or contradicts itself, with
// one line of reason, and allocates the pixels only after the sizes passed
// ImageSizeAllowed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/images/image_file.h"

bool LooksLikeBmp(const uint8_t* bytes, size_t size);
// A TGA file has no signature: its header must hold a known image type and
// pixel size, and a colour map only where the type has one.
bool LooksLikeTga(const uint8_t* bytes, size_t size);

ImageStatus DecodeBmp(const uint8_t* bytes, size_t size, Image* image, char* reason, size_t reasonSize);
ImageStatus DecodeTga(const uint8_t* bytes, size_t size, Image* image, char* reason, size_t reasonSize);

// What the chunks of a PNG file say; pointers into the file's bytes.
struct PngLayout {
    uint32_t width;
    uint32_t height;
    uint8_t depth;
    uint8_t colourType;
    bool interlaced;
    const uint8_t* palette;         // PLTE: paletteEntries RGB triples
    uint32_t paletteEntries;
    const uint8_t* transparency;    // tRNS as stored
    uint32_t transparencyLength;
    uint32_t transparentGrey;       // the grey value made transparent (colour type 0)
    uint32_t transparentRgb[3];     // the colour made transparent (colour type 2)
    size_t firstData;               // offset of the first IDAT chunk
    const uint8_t* profile;         // iCCP: name, method, deflated ICC profile
    uint32_t profileLength;
    const uint8_t* exif;            // eXIf: the EXIF block in its TIFF form
    uint32_t exifLength;
};
// Walks the chunks of a PNG file: every chunk whole, the critical ones with
// a matching check sum, IHDR first and IEND last.
bool CheckPngChunks(const uint8_t* bytes, size_t size, PngLayout* png, char* reason, size_t reasonSize);
ImageStatus DecodePng(const uint8_t* bytes, size_t size, Image* image, char* reason, size_t reasonSize);

// What the markers of a JPEG file say; pointers into the file's bytes.
struct JpegLayout {
    static constexpr int kMaxIccPieces = 255;
    struct Piece {
        const uint8_t* data;
        size_t size;
    };
    uint32_t width;
    uint32_t height;
    const uint8_t* exif;    // APP1 "Exif" data in its TIFF form
    size_t exifSize;
    Piece icc[kMaxIccPieces];  // APP2 "ICC_PROFILE" pieces by number
    int iccCount;           // pieces the profile says it has
    int iccPieces;          // pieces found
};
// Walks the markers of a JPEG file: segments whole, a frame header before
// the first scan, the end marker after the last.
bool CheckJpegMarkers(const uint8_t* bytes, size_t size, JpegLayout* layout, char* reason, size_t reasonSize);
// Copies the EXIF block and the whole profile (if every piece is there) into the image.
void TakeJpegExtras(const JpegLayout& layout, Image* image);

// Bytes of a file being encoded, grown as they come.
struct ByteBuffer {
    uint8_t* bytes;
    size_t size;
    size_t capacity;
};
// False when memory runs out (the buffer keeps what it had).
bool AppendBytes(ByteBuffer* buffer, const void* data, size_t size);
// Room for `capacity` bytes in all, so that appending up to it copies nothing.
bool ReserveBytes(ByteBuffer* buffer, size_t capacity);

// The encoded JPEG with the image's EXIF block (APP1) and profile (APP2)
// inserted after its start and JFIF segments.
bool InsertJpegExtras(const Image& image, const ByteBuffer& encoded, ByteBuffer* out);

// JPEG pixels through the system's imaging component, as stored.
ImageStatus DecodeJpegPixels(const uint8_t* bytes, size_t size, Image* image, char* reason, size_t reasonSize);
// The orientation tag of an EXIF block (1 to 8), or 0 when it has none.
uint16_t ExifOrientation(const uint8_t* exif, size_t size);
// A colour profile and an orientation (0: none) added to a TIFF file in a
// new first directory; false when the file is not one this can extend.
bool AddTiffTags(ByteBuffer* tiff, const uint8_t* icc, size_t iccSize, uint16_t orientation);

// TIFF through the system's imaging component, with the image's profile and
// EXIF orientation.
ImageStatus EncodeTiff(const Image& image, ByteBuffer* out, char* reason, size_t reasonSize);

// Baseline JPEG at `quality` (1 to 100), in bands on `threads` threads (0:
// every core), with the image's EXIF block and profile.
ImageStatus EncodeJpeg(const Image& image, int quality, int threads, ByteBuffer* out, char* reason,
                       size_t reasonSize);

// 24-bit, or 32-bit with alpha; a V5 header holding the profile when there is one.
ImageStatus EncodeBmp(const Image& image, ByteBuffer* out, char* reason, size_t reasonSize);

// `threads`: how many strips are compressed at once; 0 for every core.
ImageStatus EncodePng(const Image& image, int threads, ByteBuffer* out, char* reason, size_t reasonSize);

// ImageSizeAllowed as a status: no pixels is a bad file, too many a large one.
ImageStatus SizeStatus(int64_t width, int64_t height, char* reason, size_t reasonSize);
// Pixels for an image of the given size, or ImageNoMemory.
ImageStatus AllocatePixels(int32_t width, int32_t height, int32_t planes, Image* image, char* reason,
                           size_t reasonSize);
