// Described pixel buffers drawn through one DIB routine.
#include "host/session/pixel_drawing.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

// Copies the visible part of a described buffer into a 32-bit DIB and sends it to a device
// context. ClipSource settles which pixels are touched, both for DrawPixelBuffer and for
// DescribedBytesWithin, so the range check and the drawing agree on the rectangle. DrawPixelBuffer
// does not check addresses itself; a caller that doubts a description asks DescribedBytesWithin
// first. DrawRgbBits is the last step and also serves callers that already hold finished pixels.
constexpr int32_t kMaxDrawPixels = 64 * 1024 * 1024;
constexpr int kCheckerSize = 8;
constexpr uint8_t kCheckerLight = 0xFF;
constexpr uint8_t kCheckerDark = 0xCC;

int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

// Adding 127 rounds to the nearest value. Value 0 over back 204 at alpha 128 gives (0 + 25908 +
// 127) / 255 = 102; alpha 255 returns value and alpha 0 returns back.
uint8_t Blend(uint8_t value, uint8_t back, uint8_t alpha) {
    return uint8_t((value * alpha + back * (255 - alpha) + 127) / 255);
}

// The byte range [first, last] that desc describes inside the clipped rectangle.
bool DescribedRange(uintptr_t pixels, int32_t rowStride, int32_t pixelStride, int32_t extra, int32_t rows,
                    int32_t columns, int32_t rowOffset, int32_t columnOffset, uintptr_t* first, uintptr_t* last) {
    // With positive strides and offsets that are not negative, the first pixel has the lowest
    // address and the last one the highest, so two ends describe the whole range.
    if (!pixels || rowStride <= 0 || pixelStride <= 0 || extra < 0) return false;
    int64_t begin = int64_t(rowOffset) * rowStride + int64_t(columnOffset) * pixelStride;
    // last is the final byte itself, not one past it. With row stride 100, pixel stride 3, extra
    // 2, 2 rows, 10 columns and offsets 1 and 2, begin is 106 and end is 106 + 100 + 27 + 2 = 235.
    int64_t end = begin + int64_t(rows - 1) * rowStride + int64_t(columns - 1) * pixelStride + extra;
    *first = pixels + uintptr_t(begin);
    *last = pixels + uintptr_t(end);
    // Rejects a range that wrapped round the end of the address space.
    return *first >= pixels && *last >= *first;
}

struct Clip {
    int32_t top, left, bottom, right;
};

// Intersects source (top, left, bottom, right) with the described area. False means there is
// nothing to draw: the overlap is empty, or it exceeds kMaxDrawPixels, which also holds the DIB to
// 256 MiB at 4 bytes a pixel.
bool ClipSource(const PixelBufferDesc* desc, const int32_t* source, Clip* clip) {
    clip->top = Max(source[0], desc->areaTop);
    clip->left = Max(source[1], desc->areaLeft);
    clip->bottom = Min(source[2], desc->areaBottom);
    clip->right = Min(source[3], desc->areaRight);
    if (clip->bottom <= clip->top || clip->right <= clip->left) return false;
    return int64_t(clip->bottom - clip->top) * (clip->right - clip->left) <= kMaxDrawPixels;
}

// Bytes past a pixel's first plane that its colour reads: green and blue
// when a pixel holds three planes, else none (one grey plane).
int32_t ColourExtra(const PixelBufferDesc* desc) {
    // With planeStride 1, a pixelStride of 3 or 4 gives 2, and a pixelStride of 1 gives 0.
    return desc->pixelStride >= 3 * desc->planeStride ? 2 * desc->planeStride : 0;
}

}  // namespace

void DrawRgbBits(void* deviceContext, const uint32_t* bits, int32_t width, int32_t height, int32_t destLeft,
                 int32_t destTop, int32_t destWidth, int32_t destHeight) {
    BITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC dc = static_cast<HDC>(deviceContext);
    // Equal sizes are copied pixel for pixel; the stretching call below is needed just when the
    // size changes.
    if (destWidth == width && destHeight == height) {
        SetDIBitsToDevice(dc, destLeft, destTop, DWORD(width), DWORD(height), 0, 0, 0, UINT(height), bits, &info,
                          DIB_RGB_COLORS);
        return;
    }
    SetStretchBltMode(dc, HALFTONE);
    StretchDIBits(dc, destLeft, destTop, destWidth, destHeight, 0, 0, width, height, bits, &info, DIB_RGB_COLORS,
                  SRCCOPY);
}

// The mask flag chooses which buffer is tested, so covering both the pixels and the mask takes two
// calls. With mask set, desc->mask must not be null.
bool DescribedBytesWithin(const PixelBufferDesc* desc, const int32_t* sourceRect, const uint8_t* base, size_t size,
                          bool mask) {
    Clip clip;
    // DrawPixelBuffer gives up on the same test, so this answer matches what it would do.
    if (!ClipSource(desc, sourceRect, &clip)) return true;  // nothing is read
    int32_t rows = clip.bottom - clip.top;
    int32_t columns = clip.right - clip.left;
    uintptr_t first = 0, last = 0;
    bool ok;
    if (mask) {
        const MaskDesc* m = desc->mask;
        ok = DescribedRange(uintptr_t(m->pixels), m->rowStride, m->pixelStride, 0, rows, columns, clip.top - desc->areaTop,
                            clip.left - desc->areaLeft, &first, &last);
    } else {
        ok = DescribedRange(uintptr_t(desc->pixels), desc->rowStride, desc->pixelStride, ColourExtra(desc), rows, columns,
                            clip.top - desc->areaTop, clip.left - desc->areaLeft, &first, &last);
    }
    uintptr_t begin = uintptr_t(base);
    // last is inclusive, hence the strict comparison; a null base fails.
    return ok && base && first >= begin && last < begin + size;
}

void DrawPixelBuffer(const PixelBufferDesc* desc, const int32_t* sourceRect, int32_t destTop, int32_t destLeft,
                     void* deviceContext) {
    Clip clip;
    if (!desc || desc->layoutVersion != kPixelBufferLayout || !desc->pixels || desc->planeStride <= 0) return;
    if (!ClipSource(desc, sourceRect, &clip)) return;
    int32_t width = clip.right - clip.left;
    int32_t height = clip.bottom - clip.top;
    uint32_t* bits = static_cast<uint32_t*>(std::malloc(size_t(width) * size_t(height) * 4));
    if (!bits) return;
    const uint8_t* pixels = desc->pixels;
    const MaskDesc* mask = desc->mask;
    const uint8_t* maskPixels = mask ? mask->pixels : nullptr;
    // For a grey buffer both offsets become 0, so red, green and blue read the same byte.
    int32_t green = ColourExtra(desc) ? desc->planeStride : 0;
    int32_t blue = 2 * green;
    // Clipping moves the destination by as much as it cut off: a source top of 10 clipped to 15
    // with destTop 100 draws from 105.
    int32_t originTop = destTop + (clip.top - sourceRect[0]);
    int32_t originLeft = destLeft + (clip.left - sourceRect[1]);
    for (int32_t y = 0; y < height; ++y) {
        int32_t row = clip.top - desc->areaTop + y;
        for (int32_t x = 0; x < width; ++x) {
            int32_t column = clip.left - desc->areaLeft + x;
            // The products are taken in 64 bits because row times stride can pass 32 bits in a
            // large buffer.
            const uint8_t* p = pixels + int64_t(row) * desc->rowStride + int64_t(column) * desc->pixelStride;
            uint8_t r = p[0], g = p[green], b = p[blue];
            if (maskPixels) {
                uint8_t alpha = maskPixels[int64_t(row) * mask->rowStride + int64_t(column) * mask->pixelStride];
                // The cell follows from device coordinates, so parts drawn by separate calls
                // continue one pattern. At (0, 0) the cell is light, at (8, 0) dark, at (8, 8)
                // light again.
                bool light = (((originLeft + x) / kCheckerSize) + ((originTop + y) / kCheckerSize)) % 2 == 0;
                uint8_t back = light ? kCheckerLight : kCheckerDark;
                r = Blend(r, back, alpha);
                g = Blend(g, back, alpha);
                b = Blend(b, back, alpha);
            }
            bits[size_t(y) * width + x] = RgbBits(r, g, b);
        }
    }
    DrawRgbBits(deviceContext, bits, width, height, originLeft, originTop, width, height);
    std::free(bits);
}
