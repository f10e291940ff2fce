// Image files of the substitute host: PNG, JPEG, BMP and TGA read, PNG or BMP
// written, pixels held as 8-bit planes interleaved (RGB or RGBA).
#pragma once

#include <cstddef>
#include <cstdint>

// A host rectangle holds 16-bit coordinates, so no side may exceed this.
constexpr int32_t kMaxImageSide = 32767;
// Pixel budget of one image: the host keeps the image plus an input and an
// output buffer of the same size in a 32-bit address space.
constexpr int64_t kMaxImagePixels = 64ll * 1024 * 1024;

struct Image {
    int32_t width;
    int32_t height;
    int32_t planes;      // 3 (RGB) or 4 (RGBA)
    uint8_t* pixels;     // width * height * planes bytes, rows top down
};

enum ImageStatus {
    ImageOk = 0,
    ImageCannotOpen,     // missing, unreadable, or a folder
    ImageCannotWrite,
    ImageBadFormat,      // not an image this host reads, or corrupt
    ImageTooLarge,
    ImageNoMemory,
    ImageBadExtension,   // output name not ending in .png or .bmp
    ImageAbandoned,      // a save stopped by its `abandon` question; nothing written
};

// `reason` receives one line saying what went wrong (at least 256 bytes).
ImageStatus LoadImageFile(const char* path, Image* image, char* reason, size_t reasonSize);
ImageStatus LoadImageMemory(const uint8_t* bytes, size_t size, Image* image, char* reason,
                            size_t reasonSize);
// Encodes by the name's extension and writes through WriteFileReplacing, so
// that a failure leaves no partial file behind. `abandon`, when given, is
// asked before the encoding and before the new file replaces anything.
ImageStatus SaveImageFile(const char* path, const Image& image, char* reason, size_t reasonSize,
                          bool (*abandon)() = nullptr);
void FreeImage(Image* image);

// True when path ends in .png or .bmp (any case).
bool IsWritableImageName(const char* path);
// Checks a size against kMaxImageSide and kMaxImagePixels; false with a reason.
bool ImageSizeAllowed(int64_t width, int64_t height, char* reason, size_t reasonSize);
