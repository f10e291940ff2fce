// The image formats the substitute host decodes itself: BMP and TGA in full,
// and the chunk structure of PNG (stb_image decodes PNG and JPEG pixels).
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

struct PngLayout {
    bool transparentColour;  // a tRNS chunk for a grey or RGB image (a colour made transparent)
};
// Walks the chunks of a PNG file: every chunk whole, the critical ones with
// a matching check sum, IHDR first and IEND last.
bool CheckPngChunks(const uint8_t* bytes, size_t size, PngLayout* layout, char* reason, size_t reasonSize);

// ImageSizeAllowed as a status: no pixels is a bad file, too many a large one.
ImageStatus SizeStatus(int64_t width, int64_t height, char* reason, size_t reasonSize);
// Pixels for an image of the given size, or ImageNoMemory.
ImageStatus AllocatePixels(int32_t width, int32_t height, int32_t planes, Image* image, char* reason,
                           size_t reasonSize);
