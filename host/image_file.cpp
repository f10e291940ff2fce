// Image files: JPEG through stb_image, PNG, BMP and TGA by the host's own
// decoders, PNG and BMP written through stb_image_write; sizes are checked
// before anything is allocated for the pixels.
#include "host/image_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/file_io.h"
#include "host/image_decoders.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define STBI_NO_STDIO
#define STBI_ONLY_JPEG
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

// An image file is at most the raw pixels plus headers; a compressed one is
// smaller still, so this only stops files no image of the budget needs.
constexpr size_t kMaxImageFileBytes = size_t(kMaxImagePixels) * 4 + (16u << 20);

// An encoded file growing in memory. The first `size` of `capacity` bytes are filled, and size
// never exceeds capacity. The block comes from realloc and is still owned here after a failure, so
// SaveImageFile frees it on both paths.
struct WriteBuffer {
    uint8_t* bytes;
    size_t size;
    size_t capacity;
    bool failed;
};

// The write callback handed to stb_image_write, which calls it repeatedly with pieces of the file.
// It has no return value, so a failed allocation is kept in `failed`; later pieces are then
// dropped and SaveImageFile checks the flag at the end.
void AppendBytes(void* context, void* data, int size) {
    WriteBuffer* buffer = static_cast<WriteBuffer*>(context);
    if (buffer->failed || size <= 0) return;
    if (size_t(size) > buffer->capacity - buffer->size) {
        // Doubles from 64 KiB until the piece fits. With 60000 of 65536 bytes used, a piece of
        // 10000 finds 5536 free, so the capacity becomes 131072.
        size_t capacity = buffer->capacity ? buffer->capacity : 65536;
        while (capacity - buffer->size < size_t(size)) capacity *= 2;
        // Goes into a separate pointer because realloc keeps the old block when it fails;
        // assigning straight to bytes would leak it.
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(buffer->bytes, capacity));
        if (!grown) {
            buffer->failed = true;
            return;
        }
        buffer->bytes = grown;
        buffer->capacity = capacity;
    }
    std::memcpy(buffer->bytes + buffer->size, data, size_t(size));
    buffer->size += size_t(size);
}

// PNG stores numbers with the high byte first: 00 00 02 80 gives 640. The first byte is widened
// before its shift so that a value of 0x80 or more does not run into the sign of an int.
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
    // height (4 each), which puts the type at 12 and the sizes at 16 and 20.
    if (size < 24 || !HasPngSignature(bytes, size) || std::memcmp(bytes + 12, "IHDR", 4) != 0) return false;
    *width = ReadU32Big(bytes + 16);
    *height = ReadU32Big(bytes + 20);
    return true;
}

// Only `text` is folded to lower case, so `tail` must be given in lower case: "A.PNG" ends with
// ".png", but nothing ends with ".PNG". The folding covers A to Z alone and does not depend on the
// locale.
bool EndsWith(const char* text, const char* tail) {
    size_t length = std::strlen(text);
    size_t tailLength = std::strlen(tail);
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

bool IsWritableImageName(const char* path) {
    return EndsWith(path, ".png") || EndsWith(path, ".bmp");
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
    // Both sides are at most 32767 by now, so the product cannot overflow. 10000 x 6000 is
    // 60,000,000 and passes the limit of 67,108,864; 10000 x 7000 is refused although each side is
    // allowed.
    if (width * height > kMaxImagePixels) {
        std::snprintf(reason, reasonSize, "%lld x %lld pixels is more than the %lld megapixels this host handles",
                      (long long)width, (long long)height, (long long)(kMaxImagePixels >> 20));
        return false;
    }
    return true;
}

ImageStatus SizeStatus(int64_t width, int64_t height, char* reason, size_t reasonSize) {
    if (ImageSizeAllowed(width, height, reason, reasonSize)) return ImageOk;
    // The reason is already written; this only sorts the refusal, with the same test for "no
    // pixels" that ImageSizeAllowed makes first.
    return width < 1 || height < 1 ? ImageBadFormat : ImageTooLarge;
}

ImageStatus AllocatePixels(int32_t width, int32_t height, int32_t planes, Image* image, char* reason,
                           size_t reasonSize) {
    // The size must have passed ImageSizeAllowed: then four planes need at most 268,435,456 bytes,
    // which a 32-bit size_t holds. The memory is not cleared, so a decoder that may skip pixels
    // has to fill it first.
    uint8_t* pixels = static_cast<uint8_t*>(std::malloc(size_t(width) * size_t(height) * size_t(planes)));
    if (!pixels) {
        std::snprintf(reason, reasonSize, "out of memory for %d x %d pixels", int(width), int(height));
        return ImageNoMemory;
    }
    *image = Image{width, height, planes, pixels};
    return ImageOk;
}

namespace {

bool LooksLikeJpeg(const uint8_t* bytes, size_t size) {
    return size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// stb_image's word for its last failure; some of its failures leave none.
const char* StbReason() {
    const char* why = stbi_failure_reason();
    return why ? why : "no detail given";
}

// JPEG pixels through stb_image; `kind` names the format in messages.
ImageStatus DecodeWithStb(const uint8_t* bytes, size_t size, const char* kind, Image* image, char* reason,
                          size_t reasonSize) {
    int width = 0, height = 0, channels = 0;
    // Reads the header alone, so that the size is judged before stb_image allocates any pixels.
    // The cast to int relies on LoadImageMemory having refused files above 0x7FFFFFFF bytes.
    if (!stbi_info_from_memory(bytes, int(size), &width, &height, &channels)) {
        std::snprintf(reason, reasonSize, "the %s header is damaged (%s)", kind, StbReason());
        return ImageBadFormat;
    }
    ImageStatus sized = SizeStatus(width, height, reason, reasonSize);
    if (sized != ImageOk) return sized;
    int planes = (channels == 2 || channels == 4) ? 4 : 3;
    int gotWidth = 0, gotHeight = 0, gotChannels = 0;
    // `planes` asks stb_image to convert, so a grey JPEG arrives as RGB. gotChannels reports what
    // the file holds, not what was returned, and is therefore not used.
    uint8_t* pixels = stbi_load_from_memory(bytes, int(size), &gotWidth, &gotHeight, &gotChannels, planes);
    if (!pixels) {
        const char* why = StbReason();
        // stb_image reports a lack of memory only through this text, so the comparison is what
        // separates ImageNoMemory from a damaged file.
        if (std::strcmp(why, "outofmem") == 0) {
            std::snprintf(reason, reasonSize, "out of memory for %d x %d pixels", width, height);
            return ImageNoMemory;
        }
        std::snprintf(reason, reasonSize, "the %s data is damaged or cut short (%s)", kind, why);
        return ImageBadFormat;
    }
    // The size limits were checked against the first reading of the header, so pixels of another
    // size are given back rather than passed on.
    if (gotWidth != width || gotHeight != height) {
        stbi_image_free(pixels);
        std::snprintf(reason, reasonSize, "the %s header and its data disagree on the size", kind);
        return ImageBadFormat;
    }
    *image = Image{width, height, planes, pixels};
    return ImageOk;
}

}  // namespace

// Chooses the decoder by content, never by file name. The formats with a signature are tried first
// and TGA last, since its test only looks for plausible header values. The image is emptied at the
// start, so a refusal before any decoder runs leaves one that FreeImage accepts.
ImageStatus LoadImageMemory(const uint8_t* bytes, size_t size, Image* image, char* reason, size_t reasonSize) {
    *image = Image{0, 0, 0, nullptr};
    if (size > size_t(0x7FFFFFFF)) {
        std::snprintf(reason, reasonSize, "the file is too large");
        return ImageTooLarge;
    }
    if (HasPngSignature(bytes, size)) {
        int64_t claimedWidth = 0, claimedHeight = 0;
        // A false answer is no refusal here: DecodePng gets the file anyway and gives the reason.
        if (PngHeaderSize(bytes, size, &claimedWidth, &claimedHeight)) {
            ImageStatus sized = SizeStatus(claimedWidth, claimedHeight, reason, reasonSize);
            if (sized != ImageOk) return sized;
        }
        return DecodePng(bytes, size, image, reason, reasonSize);
    }
    if (LooksLikeJpeg(bytes, size)) return DecodeWithStb(bytes, size, "JPEG", image, reason, reasonSize);
    if (LooksLikeBmp(bytes, size)) return DecodeBmp(bytes, size, image, reason, reasonSize);
    if (LooksLikeTga(bytes, size)) return DecodeTga(bytes, size, image, reason, reasonSize);
    std::snprintf(reason, reasonSize, "not a PNG, JPEG, BMP or TGA image");
    return ImageBadFormat;
}

ImageStatus LoadImageFile(const char* path, Image* image, char* reason, size_t reasonSize) {
    *image = Image{0, 0, 0, nullptr};
    uint8_t* bytes = nullptr;
    size_t size = 0;
    // ReadWholeFile has written the reason itself, so it is passed on unchanged.
    if (!ReadWholeFile(path, kMaxImageFileBytes, &bytes, &size, reason, reasonSize)) return ImageCannotOpen;
    // A buffer of its own, because the message is built from this text and snprintf must not read
    // from the buffer it writes.
    char detail[256];
    ImageStatus status = LoadImageMemory(bytes, size, image, detail, sizeof detail);
    // The file's bytes go before the status is looked at, on success too, so a decoder must copy
    // whatever the image keeps.
    std::free(bytes);
    if (status != ImageOk) std::snprintf(reason, reasonSize, "cannot read the image '%s': %s", path, detail);
    return status;
}

// The whole file is encoded in memory before the disk is touched. An encoding failure therefore
// never reaches WriteFileReplacing, and a file already at that path stays as it was.
ImageStatus SaveImageFile(const char* path, const Image& image, char* reason, size_t reasonSize,
                          bool (*abandon)()) {
    if (!IsWritableImageName(path)) {
        std::snprintf(reason, reasonSize, "cannot write '%s': the name must end in .png or .bmp", path);
        return ImageBadExtension;
    }
    // This return leaves `reason` untouched, so a caller must go by the status.
    if (abandon && abandon()) return ImageAbandoned;
    WriteBuffer buffer{nullptr, 0, 0, false};
    int ok = EndsWith(path, ".png")
                 ? stbi_write_png_to_func(AppendBytes, &buffer, image.width, image.height, image.planes,
                                          image.pixels, image.width * image.planes)
                 : stbi_write_bmp_to_func(AppendBytes, &buffer, image.width, image.height, image.planes,
                                          image.pixels);
    // Both are tested because the encoder cannot see that AppendBytes dropped data, and may report
    // success for a file with pieces missing.
    if (!ok || buffer.failed) {
        std::free(buffer.bytes);
        std::snprintf(reason, reasonSize, "cannot write '%s': out of memory while encoding", path);
        return ImageNoMemory;
    }
    WriteOutcome outcome = WriteFileReplacing(path, buffer.bytes, buffer.size, reason, reasonSize, abandon);
    std::free(buffer.bytes);
    return outcome == Written ? ImageOk : outcome == WriteAbandoned ? ImageAbandoned : ImageCannotWrite;
}

// Leaves an empty image, so a second call frees a null pointer, which does nothing.
void FreeImage(Image* image) {
    std::free(image->pixels);  // stb_image allocates with malloc
    *image = Image{0, 0, 0, nullptr};
}
