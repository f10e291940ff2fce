// The image formats the substitute host decodes itself: BMP and TGA in full,
// PNG with zlib for its compressed data (stb_image decodes JPEG).
// Every decoder refuses a file that is cut short or contradicts itself, with
// one line of reason, and allocates the pixels only after the sizes passed
// ImageSizeAllowed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/image_file.h"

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
};
// Walks the chunks of a PNG file: every chunk whole, the critical ones with
// a matching check sum, IHDR first and IEND last.
bool CheckPngChunks(const uint8_t* bytes, size_t size, PngLayout* png, char* reason, size_t reasonSize);
ImageStatus DecodePng(const uint8_t* bytes, size_t size, Image* image, char* reason, size_t reasonSize);

// ImageSizeAllowed as a status: no pixels is a bad file, too many a large one.
ImageStatus SizeStatus(int64_t width, int64_t height, char* reason, size_t reasonSize);
// Pixels for an image of the given size, or ImageNoMemory.
ImageStatus AllocatePixels(int32_t width, int32_t height, int32_t planes, Image* image, char* reason,
                           size_t reasonSize);
