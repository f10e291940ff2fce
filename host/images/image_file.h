// Image files of the substitute host: PNG, JPEG, BMP and TGA read; PNG, JPEG,
// BMP and TIFF written. Pixels are held as 8-bit planes interleaved (RGB or
// RGBA), as stored (an EXIF orientation is kept, not applied).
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
    // What the file carried beside its pixels, written again where the
    // output format holds it. Owned by the image (malloc), freed by FreeImage.
    uint8_t* icc = nullptr;   // ICC colour profile
    size_t iccSize = 0;
    uint8_t* exif = nullptr;  // EXIF block in its TIFF form ("II*" or "MM*" first)
    size_t exifSize = 0;
    bool narrowed = false;    // the file had 16 bits per sample, reduced to 8
};

enum ImageFormat { FormatNone = 0, FormatPng, FormatJpeg, FormatBmp, FormatTiff };

struct ImageSaveOptions {
    int quality = 92;  // JPEG quality, 1 to 100
    int threads = 0;   // threads of the PNG and JPEG encoders; 0: every core
};

enum ImageStatus {
    ImageOk = 0,
    ImageCannotOpen,     // missing, unreadable, or a folder
    ImageCannotWrite,
    ImageBadFormat,      // not an image this host reads, or corrupt
    ImageTooLarge,
    ImageNoMemory,
    ImageBadExtension,   // output name without an extension of a written format
    ImageAbandoned,      // a save stopped by its `abandon` question; nothing written
};

// `reason` receives one line saying what went wrong (at least 256 bytes).
ImageStatus LoadImageFile(const char* path, Image* image, char* reason, size_t reasonSize);
ImageStatus LoadImageMemory(const uint8_t* bytes, size_t size, Image* image, char* reason,
                            size_t reasonSize);
// Encodes by the name's extension and writes through WriteFileReplacing, so
// that a failure leaves no partial file behind. `abandon`, when given, is
// asked before the encoding and before the new file replaces anything.
// Safe to call on several threads at once, as LoadImageFile is.
ImageStatus SaveImageFile(const char* path, const Image& image, char* reason, size_t reasonSize,
                          bool (*abandon)() = nullptr, const ImageSaveOptions& options = ImageSaveOptions());
void FreeImage(Image* image);

// The written format a name's extension asks for (.png, .jpg or .jpeg, .bmp,
// .tif or .tiff, any case); FormatNone for any other.
ImageFormat WrittenFormatOfName(const char* path);
// The extensions of the written formats, for messages.
extern const char kWrittenExtensions[];
bool IsWritableImageName(const char* path);
// Checks a size against kMaxImageSide and kMaxImagePixels; false with a reason.
bool ImageSizeAllowed(int64_t width, int64_t height, char* reason, size_t reasonSize);
