// Image files: PNG through zlib, JPEG through the system's imaging component,
// BMP and TGA by the host's own decoders; PNG written through zlib, TIFF
// through the system, JPEG through stb_image_write's encoder, BMP by the
// host's own writer. Sizes are checked
// before anything is allocated for the pixels.
#include "host/images/image_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/file_io.h"
#include "host/images/image_decoders.h"


namespace {

// An image file is at most the raw pixels plus headers; a compressed one is
// smaller still, so this only stops files no image of the budget needs.
constexpr size_t kMaxImageFileBytes = size_t(kMaxImagePixels) * 4 + (16u << 20);

// The casts come before the shifts: a byte of 0x80 or more would otherwise be shifted into the
// sign bit of an int.
uint32_t ReadU32Big(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool HasPngSignature(const uint8_t* bytes, size_t size) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return size >= 8 && std::memcmp(bytes, kSignature, 8) == 0;
}

// The size a PNG's header claims, checked before anything else is read.
bool PngHeaderSize(const uint8_t* bytes, size_t size, int64_t* width, int64_t* height) {
    // The 24 bytes are the signature (8), the chunk's length (4) and type (4), then width and
    // height (4 each), which puts the type at offset 12.
    if (size < 24 || !HasPngSignature(bytes, size) || std::memcmp(bytes + 12, "IHDR", 4) != 0) return false;
    *width = ReadU32Big(bytes + 16);
    *height = ReadU32Big(bytes + 20);
    return true;
}

// Only `text` is folded to lower case, and only its ASCII letters, so `tail` has to be given in
// lower case.
bool EndsWith(const char* text, const char* tail) {
    size_t length = std::strlen(text);
    size_t tailLength = std::strlen(tail);
    // Without this test the subtraction below would point before the start of a short name.
    if (length < tailLength) return false;
    const char* end = text + length - tailLength;
    for (size_t i = 0; i < tailLength; ++i) {
        char c = end[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != tail[i]) return false;
    }
    return true;
}

}  // namespace

const char kWrittenExtensions[] = ".png, .jpg, .bmp or .tif";

ImageFormat WrittenFormatOfName(const char* path) {
    if (EndsWith(path, ".png")) return FormatPng;
    if (EndsWith(path, ".jpg") || EndsWith(path, ".jpeg")) return FormatJpeg;
    if (EndsWith(path, ".bmp")) return FormatBmp;
    if (EndsWith(path, ".tif") || EndsWith(path, ".tiff")) return FormatTiff;
    return FormatNone;
}

bool IsWritableImageName(const char* path) {
    return WrittenFormatOfName(path) != FormatNone;
}

// Grows by doubling, so that many small appends cost few copies. Growing may move the block:
// pointers into the buffer are then stale, and `data` must not point into the buffer itself.
bool AppendBytes(ByteBuffer* buffer, const void* data, size_t size) {
    // Returning here keeps a null `data` of size 0 away from memcpy, as EncodeBmp passes for an
    // image without a profile.
    if (size == 0) return true;
    // Compared as free room rather than as a sum, which could overflow; this relies on size never
    // exceeding capacity.
    if (size > buffer->capacity - buffer->size) {
        size_t capacity = buffer->capacity ? buffer->capacity : 65536;
        // With 60000 bytes held in 65536 and 100000 to add, 131072 leaves only 71072 free, so the
        // capacity becomes 262144.
        while (capacity - buffer->size < size) {
            // Another doubling would wrap around, so the request is refused while the buffer is
            // still untouched.
            if (capacity > (size_t(-1) >> 1)) return false;
            capacity *= 2;
        }
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(buffer->bytes, capacity));
        if (!grown) return false;
        buffer->bytes = grown;
        buffer->capacity = capacity;
    }
    std::memcpy(buffer->bytes + buffer->size, data, size);
    buffer->size += size;
    return true;
}

// Takes exactly the capacity asked for, without doubling, and never shrinks. The size stays as it
// was; a caller that writes into the room directly has to advance it.
bool ReserveBytes(ByteBuffer* buffer, size_t capacity) {
    if (capacity <= buffer->capacity) return true;
    uint8_t* grown = static_cast<uint8_t*>(std::realloc(buffer->bytes, capacity));
    if (!grown) return false;
    buffer->bytes = grown;
    buffer->capacity = capacity;
    return true;
}

bool ImageSizeAllowed(int64_t width, int64_t height, char* reason, size_t reasonSize) {
    if (width < 1 || height < 1) {
        std::snprintf(reason, reasonSize, "the image has no pixels (%lld x %lld)", (long long)width,
                      (long long)height);
        return false;
    }
    if (width > kMaxImageSide || height > kMaxImageSide) {
        std::snprintf(reason, reasonSize, "%lld x %lld pixels is larger than the %d x %d a host rectangle holds",
                      (long long)width, (long long)height, int(kMaxImageSide), int(kMaxImageSide));
        return false;
    }
    // Both sides are at most 32767 by now, so the 64-bit product cannot overflow. 10000 x 7000
    // passes the side test but is refused here: 70000000 is more than 67108864.
    if (width * height > kMaxImagePixels) {
        std::snprintf(reason, reasonSize, "%lld x %lld pixels is more than the %lld megapixels this host handles",
                      (long long)width, (long long)height, (long long)(kMaxImagePixels >> 20));
        return false;
    }
    return true;
}

ImageStatus SizeStatus(int64_t width, int64_t height, char* reason, size_t reasonSize) {
    if (ImageSizeAllowed(width, height, reason, reasonSize)) return ImageOk;
    // Repeats the first test of ImageSizeAllowed to tell its refusals apart; the reason has
    // already been written.
    return width < 1 || height < 1 ? ImageBadFormat : ImageTooLarge;
}

// The size must have passed ImageSizeAllowed, as the product is not checked here. The pixels are
// left uninitialised, and whatever `image` held before is overwritten without being freed.
ImageStatus AllocatePixels(int32_t width, int32_t height, int32_t planes, Image* image, char* reason,
                           size_t reasonSize) {
    uint8_t* pixels = static_cast<uint8_t*>(std::malloc(size_t(width) * size_t(height) * size_t(planes)));
    if (!pixels) {
        std::snprintf(reason, reasonSize, "out of memory for %d x %d pixels", int(width), int(height));
        return ImageNoMemory;
    }
    *image = Image{width, height, planes, pixels};
    return ImageOk;
}

namespace {

// The start marker and the 0xFF that opens the next marker.
bool LooksLikeJpeg(const uint8_t* bytes, size_t size) {
    return size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// The markers first: a cut file is refused before the decoder would fill it.
ImageStatus DecodeJpeg(const uint8_t* bytes, size_t size, Image* image, char* reason, size_t reasonSize) {
    static thread_local JpegLayout layout;  // large, and images are read on several threads at once
    if (!CheckJpegMarkers(bytes, size, &layout, reason, reasonSize)) return ImageBadFormat;
    // The size comes from the frame header, so an oversized image is refused before its pixels are
    // decoded. A height of 0 there ends as ImageBadFormat.
    ImageStatus status = SizeStatus(layout.width, layout.height, reason, reasonSize);
    if (status != ImageOk) return status;
    status = DecodeJpegPixels(bytes, size, image, reason, reasonSize);
    if (status != ImageOk) return status;
    // The caller gets no image on failure, so the decoded pixels have to be released here.
    if (uint32_t(image->width) != layout.width || uint32_t(image->height) != layout.height) {
        FreeImage(image);
        std::snprintf(reason, reasonSize, "the JPEG header and its data disagree on the size");
        return ImageBadFormat;
    }
    // The extras are optional: if they cannot be copied, the image still loads without them.
    TakeJpegExtras(layout, image);
    return ImageOk;
}

}  // namespace

ImageStatus LoadImageMemory(const uint8_t* bytes, size_t size, Image* image, char* reason, size_t reasonSize) {
    *image = Image{0, 0, 0, nullptr};
    if (size > size_t(0x7FFFFFFF)) {
        std::snprintf(reason, reasonSize, "the file is too large");
        return ImageTooLarge;
    }
    if (HasPngSignature(bytes, size)) {
        int64_t claimedWidth = 0, claimedHeight = 0;
        // A file too short for this header is not refused here but left to DecodePng, which gives
        // the reason.
        if (PngHeaderSize(bytes, size, &claimedWidth, &claimedHeight)) {
            ImageStatus sized = SizeStatus(claimedWidth, claimedHeight, reason, reasonSize);
            if (sized != ImageOk) return sized;
        }
        return DecodePng(bytes, size, image, reason, reasonSize);
    }
    if (LooksLikeJpeg(bytes, size)) return DecodeJpeg(bytes, size, image, reason, reasonSize);
    if (LooksLikeBmp(bytes, size)) return DecodeBmp(bytes, size, image, reason, reasonSize);
    // TGA comes last because it is recognised only by plausible header values; formats with a
    // signature have to be ruled out first.
    if (LooksLikeTga(bytes, size)) return DecodeTga(bytes, size, image, reason, reasonSize);
    std::snprintf(reason, reasonSize, "not a PNG, JPEG, BMP or TGA image");
    return ImageBadFormat;
}

ImageStatus LoadImageFile(const char* path, Image* image, char* reason, size_t reasonSize) {
    *image = Image{0, 0, 0, nullptr};
    uint8_t* bytes = nullptr;
    size_t size = 0;
    if (!ReadWholeFile(path, kMaxImageFileBytes, &bytes, &size, reason, reasonSize)) return ImageCannotOpen;
    // The decoder's reason needs a buffer of its own, since it becomes an argument of the snprintf
    // that fills `reason`.
    char detail[256];
    ImageStatus status = LoadImageMemory(bytes, size, image, detail, sizeof detail);
    std::free(bytes);
    if (status != ImageOk) std::snprintf(reason, reasonSize, "cannot read the image '%s': %s", path, detail);
    return status;
}

namespace {

// FormatNone would fall through to BMP here; SaveImageFile turns it away beforehand.
ImageStatus Encode(ImageFormat format, const Image& image, const ImageSaveOptions& options, ByteBuffer* out,
                   char* reason, size_t reasonSize) {
    switch (format) {
    case FormatPng: return EncodePng(image, options.threads, out, reason, reasonSize);
    case FormatTiff: return EncodeTiff(image, out, reason, reasonSize);
    case FormatJpeg: return EncodeJpeg(image, options.quality, options.threads, out, reason, reasonSize);
    default: return EncodeBmp(image, out, reason, reasonSize);
    }
}

}  // namespace

ImageStatus SaveImageFile(const char* path, const Image& image, char* reason, size_t reasonSize,
                          bool (*abandon)(), const ImageSaveOptions& options) {
    ImageFormat format = WrittenFormatOfName(path);
    if (format == FormatNone) {
        std::snprintf(reason, reasonSize, "cannot write '%s': the name must end in %s", path, kWrittenExtensions);
        return ImageBadExtension;
    }
    // Asked before the buffer exists, so there is nothing to release. WriteFileReplacing gets the
    // same question for later.
    if (abandon && abandon()) return ImageAbandoned;
    ByteBuffer buffer{nullptr, 0, 0};
    char detail[256];
    ImageStatus status = Encode(format, image, options, &buffer, detail, sizeof detail);
    if (status != ImageOk) {
        // A failed encoder may have left part of its output in the buffer, so it is freed on this
        // path too.
        std::free(buffer.bytes);
        std::snprintf(reason, reasonSize, "cannot write '%s': %s", path, detail);
        // Running out of memory keeps its own status; other encoder failures, such as a BMP that
        // is too large, are reported as ImageCannotWrite.
        return status == ImageNoMemory ? ImageNoMemory : ImageCannotWrite;
    }
    WriteOutcome outcome = WriteFileReplacing(path, buffer.bytes, buffer.size, reason, reasonSize, abandon);
    std::free(buffer.bytes);
    return outcome == Written ? ImageOk : outcome == WriteAbandoned ? ImageAbandoned : ImageCannotWrite;
}

// Clearing the struct makes a second call harmless, since free accepts null. A plain copy of an
// Image shares these blocks, so only one of the copies may be freed.
void FreeImage(Image* image) {
    std::free(image->pixels);
    std::free(image->icc);
    std::free(image->exif);
    *image = Image{0, 0, 0, nullptr};
}
