// The host callbacks and the pixel work behind them: subsampled delivery of
// requested areas, write-back of the output, drawing for the preview.
#include "host/callbacks.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/progress.h"

// Serves the module's requests through activeSession, because the callbacks receive no session of
// their own. AdvanceStateCallback frees and refills the input, output and mask buffers, then puts
// their new addresses in the filter block, so addresses from before the call are dead.
// ShowPixelsCallback checks a descriptor against those same buffers before it draws. WriteBackArea
// carries full-resolution output into an image. The console handler sets this flag on a thread of
// its own, and AbortQueryCallback reports it.
volatile long interruptRequested = 0;

namespace {

// Bounds the work at 4 x 4 = 16 source reads per delivered value, however coarse the rate.
constexpr int kMaxSamples = 4;        // per axis and block
constexpr int16_t kAdvanceBadRequest = -1;
constexpr int16_t kAdvanceNoMemory = -108;
// At four bytes a pixel this limits the drawing bitmap to 256 MiB.
constexpr int32_t kMaxDrawPixels = 64 * 1024 * 1024;
constexpr int kCheckerSize = 8;

// Source coordinates that one delivered row or column samples.
struct Samples {
    int32_t at[kMaxSamples];
    int32_t count;   // 0: the block lies outside and the value is 0
};

// The rate is 16.16 fixed point, in source pixels per delivered pixel. At 8.0, index 1 covers
// source 8 to 15 and samples the middles of four equal parts: 9, 11, 13 and 15.
Samples SamplesOf(int32_t index, Fixed rate, int32_t size, bool repeat) {
    int64_t from = (int64_t(index) * rate) >> 16;
    int64_t to = (int64_t(index + 1) * rate) >> 16;
    // Rates below 1.0 can give an empty block; widening it to one pixel repeats the source pixel.
    // At 0.5, indexes 0 and 1 both sample source 0.
    if (to <= from) to = from + 1;
    int64_t span = to - from;
    int32_t n = span < kMaxSamples ? int32_t(span) : kMaxSamples;
    Samples samples{{0, 0, 0, 0}, 0};
    for (int32_t i = 0; i < n; ++i) {
        int64_t at = from + span * (2 * i + 1) / (2 * n);
        // Samples outside the source are dropped rather than counted as 0, so a block across the
        // border averages only its inside part.
        if (at >= 0 && at < size) samples.at[samples.count++] = int32_t(at);
    }
    if (samples.count == 0 && repeat) {
        samples.at[0] = from < 0 ? 0 : int32_t(size - 1);
        samples.count = 1;
    }
    return samples;
}

// Coordinates are not checked against the image here; SamplesOf has already removed those outside.
// Without pixels the source is the selection, read as 255 inside and 0 outside.
uint8_t SourceValue(const PixelSource& source, int32_t x, int32_t y, int32_t plane) {
    if (source.pixels) return source.pixels[(size_t(y) * source.width + x) * source.planes + plane];
    const HostRect& s = source.selection;
    return (y >= s.top && y < s.bottom && x >= s.left && x < s.right) ? 255 : 0;
}

uint8_t BlockValue(const PixelSource& source, const Samples& xs, const Samples& ys, int32_t plane) {
    if (xs.count == 0 || ys.count == 0) return 0;
    uint32_t sum = 0;
    for (int32_t j = 0; j < ys.count; ++j)
        for (int32_t i = 0; i < xs.count; ++i) sum += SourceValue(source, xs.at[i], ys.at[j], plane);
    uint32_t n = uint32_t(xs.count * ys.count);
    // Adding half the divisor rounds to nearest: samples 10 and 11 give (21 + 1) / 2 = 11.
    return uint8_t((sum + n / 2) / n);
}

// False when there is no memory for the column samples.
bool FillArea(const PixelSource& source, AreaBuffer* buffer, bool repeat) {
    int32_t width = RectWidth(&buffer->area);
    int32_t height = RectHeight(&buffer->area);
    int32_t planes = buffer->last - buffer->first + 1;
    // A column's samples are the same in every row, so they are worked out once here instead of
    // once per pixel.
    Samples* columns = static_cast<Samples*>(std::malloc(sizeof(Samples) * size_t(width)));
    if (!columns) return false;
    for (int32_t x = 0; x < width; ++x)
        columns[x] = SamplesOf(buffer->area.left + x, buffer->rate, source.width, repeat);
    for (int32_t y = 0; y < height; ++y) {
        Samples rows = SamplesOf(buffer->area.top + y, buffer->rate, source.height, repeat);
        uint8_t* out = buffer->bytes + size_t(y) * buffer->stride;
        for (int32_t x = 0; x < width; ++x)
            for (int32_t p = 0; p < planes; ++p) *out++ = BlockValue(source, columns[x], rows, buffer->first + p);
    }
    std::free(columns);
    return true;
}

int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

// The 127 rounds to nearest, and the ends are exact: alpha 255 gives value, alpha 0 gives back.
// For example, 200 over 255 at alpha 128 gives 58112 / 255 = 227.
uint8_t Blend(uint8_t value, uint8_t back, uint8_t alpha) {
    return uint8_t((value * alpha + back * (255 - alpha) + 127) / 255);
}

// The byte range [first, last] that desc describes inside the clipped rectangle.
bool DescribedRange(uintptr_t pixels, int32_t rowStride, int32_t pixelStride, int32_t extra, int32_t rows,
                    int32_t columns, int32_t rowOffset, int32_t columnOffset, uintptr_t* first, uintptr_t* last) {
    if (!pixels || rowStride <= 0 || pixelStride <= 0 || extra < 0) return false;
    // The sums are 64-bit so that large offsets times strides do not overflow. The end is the last
    // byte itself: 10 rows of 20 columns with strides 100 and 3 and extra 2 end at 900 + 57 + 2 =
    // 959.
    int64_t begin = int64_t(rowOffset) * rowStride + int64_t(columnOffset) * pixelStride;
    int64_t end = begin + int64_t(rows - 1) * rowStride + int64_t(columns - 1) * pixelStride + extra;
    *first = pixels + uintptr_t(begin);
    *last = pixels + uintptr_t(end);
    // Refuses a range that starts before pixels or wraps round the address space.
    return *first >= pixels && *last >= *first;
}

struct Clip {
    int32_t top, left, bottom, right;
};

// Rectangles run top, left, bottom, right. The bounds check and the drawing both clip here, so the
// bytes checked are the bytes drawn; a false result means that neither reads any pixels.
bool ClipSource(const PixelBufferDesc* desc, const int32_t* source, Clip* clip) {
    clip->top = Max(source[0], desc->areaTop);
    clip->left = Max(source[1], desc->areaLeft);
    clip->bottom = Min(source[2], desc->areaBottom);
    clip->right = Min(source[3], desc->areaRight);
    if (clip->bottom <= clip->top || clip->right <= clip->left) return false;
    return int64_t(clip->bottom - clip->top) * (clip->right - clip->left) <= kMaxDrawPixels;
}

// Distance from a pixel's first colour byte to its third, or 0 when the pixel stride has no room
// for three. With plane stride 1, a pixel stride of 4 gives 2 and a pixel stride of 1 gives 0,
// which is drawn as grey.
int32_t ColourExtra(const PixelBufferDesc* desc) {
    return desc->pixelStride >= 3 * desc->planeStride ? 2 * desc->planeStride : 0;
}


PixelSource ImageSource(const HostSession* session) {
    const Image* image = session->image;
    return PixelSource{image->pixels, image->width, image->height, image->planes, session->selection};
}

// FALSE passes the event to the next handler, in the end the system's default, which ends the
// process.
BOOL WINAPI InterruptHandler(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    // A second Ctrl-C while the first is still unanswered ends the process.
    if (InterlockedExchange(&interruptRequested, 1) != 0 && event != CTRL_CLOSE_EVENT) return FALSE;
    return TRUE;
}

}  // namespace

// Must follow every delivery, even a failed one: DeliverArea frees the old bytes first, and the
// block would otherwise keep pointing at them.
void HandOverBuffers(HostSession* session) {
    HostFilterBlock& b = session->block;
    b.inPixels = session->in.bytes;
    b.inStride = session->in.stride;
    b.outPixels = session->out.bytes;
    b.outStride = session->out.stride;
    b.maskPixels = session->mask.bytes;
    b.maskStride = session->mask.stride;
}

// The buffer must be zeroed or hold an earlier delivery, since its bytes are freed first. An empty
// area succeeds with null bytes, so DeliverOk does not promise a buffer.
DeliverStatus DeliverArea(const PixelSource& source, const HostRect& area, int16_t first, int16_t last,
                          Fixed rate, int16_t edgeMode, uint8_t padding, AreaBuffer* buffer) {
    FreeAreaBuffer(buffer);
    buffer->area = area;
    buffer->first = first;
    buffer->last = last;
    buffer->rate = rate;
    int32_t sourcePlanes = source.pixels ? source.planes : 1;
    if (first < 0 || last < first || last >= sourcePlanes) return DeliverBadPlanes;
    if (rate <= 0) return DeliverBadRate;
    int32_t width = RectWidth(&area);
    int32_t height = RectHeight(&area);
    if (width <= 0 || height <= 0) return DeliverOk;
    int32_t rowBytes = width * (last - first + 1);
    // Rows are rounded up to four bytes and then given guard bytes: 5 pixels of 3 planes take 15
    // bytes, rounded to 16, plus kRowPadding.
    int32_t stride = ((rowBytes + 3) & ~3) + kRowPadding;
    uint64_t size = uint64_t(stride) * uint64_t(height);
    if (size > kMaxAreaBytes) return DeliverTooLarge;
    buffer->bytes = static_cast<uint8_t*>(std::malloc(size_t(size)));
    if (!buffer->bytes) return DeliverNoMemory;
    buffer->size = size_t(size);
    buffer->stride = stride;
    buffer->rowBytes = rowBytes;
    // FillArea overwrites only the first rowBytes of each row, so this value survives in the row
    // tails.
    std::memset(buffer->bytes, padding, buffer->size);
    if (FillArea(source, buffer, edgeMode == kEdgeRepeat)) return DeliverOk;
    FreeAreaBuffer(buffer);
    return DeliverNoMemory;
}

void FreeAreaBuffer(AreaBuffer* buffer) {
    std::free(buffer->bytes);
    *buffer = AreaBuffer{nullptr, 0, 0, 0, HostRect{0, 0, 0, 0}, 0, 0, 0};
}

// Each text completes the fault sentence that AdvanceStateCallback builds after the word "with".
const char* DeliverStatusText(DeliverStatus status) {
    switch (status) {
    case DeliverOk: return "delivered";
    case DeliverBadPlanes: return "planes outside those of the image";
    case DeliverBadRate: return "a sample rate that is not positive";
    case DeliverTooLarge: return "an area larger than this host hands out";
    case DeliverNoMemory: return "more memory than is free";
    }
    return "an unknown request";
}

// Detects writes past the end of a row. It fits only buffers delivered with kPaddingByte, as the
// output is; input and mask tails hold 0.
bool PaddingIntact(const AreaBuffer& buffer) {
    int32_t height = RectHeight(&buffer.area);
    if (!buffer.bytes) return true;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = buffer.bytes + size_t(y) * buffer.stride;
        for (int32_t i = buffer.rowBytes; i < buffer.stride; ++i)
            if (row[i] != kPaddingByte) return false;
    }
    return true;
}

void WriteBackArea(const AreaBuffer& buffer, const HostRect& clip, uint8_t* pixels, int32_t width, int32_t height,
                   int32_t planes) {
    // At any other rate a buffer pixel does not stand for exactly one image pixel, so nothing is
    // copied.
    if (!buffer.bytes || buffer.rate != LongToFixed(1)) return;
    int32_t top = Max(Max(buffer.area.top, clip.top), 0);
    int32_t bottom = Min(Min(buffer.area.bottom, clip.bottom), height);
    int32_t left = Max(Max(buffer.area.left, clip.left), 0);
    int32_t right = Min(Min(buffer.area.right, clip.right), width);
    int32_t count = buffer.last - buffer.first + 1;
    if (buffer.first < 0 || buffer.last >= planes) return;
    for (int32_t y = top; y < bottom; ++y) {
        // The source pointer is relative to the buffer's area, the target pointer to the whole
        // image. Steps differ too: planes 0 to 2 of a four-plane image copy 3 bytes and advance 4,
        // leaving the fourth plane as it was.
        const uint8_t* from = buffer.bytes + size_t(y - buffer.area.top) * buffer.stride +
                              size_t(left - buffer.area.left) * count;
        uint8_t* to = pixels + (size_t(y) * width + left) * planes + buffer.first;
        for (int32_t x = left; x < right; ++x, from += count, to += planes) std::memcpy(to, from, size_t(count));
    }
}

bool DescribedBytesWithin(const PixelBufferDesc* desc, const int32_t* sourceRect, const uint8_t* base, size_t size,
                          bool mask) {
    Clip clip;
    if (!ClipSource(desc, sourceRect, &clip)) return true;  // nothing is read
    int32_t rows = clip.bottom - clip.top;
    int32_t columns = clip.right - clip.left;
    uintptr_t first = 0, last = 0;
    bool ok;
    if (mask) {
        const MaskDesc* m = reinterpret_cast<const MaskDesc*>(uintptr_t(desc->mask));
        ok = DescribedRange(m->pixels, m->rowStride, m->pixelStride, 0, rows, columns, clip.top - desc->areaTop,
                            clip.left - desc->areaLeft, &first, &last);
    } else {
        ok = DescribedRange(desc->pixels, desc->rowStride, desc->pixelStride, ColourExtra(desc), rows, columns,
                            clip.top - desc->areaTop, clip.left - desc->areaLeft, &first, &last);
    }
    uintptr_t begin = uintptr_t(base);
    // The range must lie wholly within this one buffer; last is inclusive, hence the strict
    // comparison.
    return ok && base && first >= begin && last < begin + size;
}

void DrawPixelBuffer(const PixelBufferDesc* desc, const int32_t* sourceRect, int32_t destTop, int32_t destLeft,
                     void* deviceContext) {
    Clip clip;
    if (!desc || desc->layoutVersion != 1 || !desc->pixels || desc->planeStride <= 0) return;
    if (!ClipSource(desc, sourceRect, &clip)) return;
    int32_t width = clip.right - clip.left;
    int32_t height = clip.bottom - clip.top;
    uint32_t* bits = static_cast<uint32_t*>(std::malloc(size_t(width) * size_t(height) * 4));
    if (!bits) return;
    const uint8_t* pixels = reinterpret_cast<const uint8_t*>(uintptr_t(desc->pixels));
    const MaskDesc* mask = reinterpret_cast<const MaskDesc*>(uintptr_t(desc->mask));
    const uint8_t* maskPixels = mask ? reinterpret_cast<const uint8_t*>(uintptr_t(mask->pixels)) : nullptr;
    // With no colour planes both offsets are 0, so red, green and blue read the same byte.
    int32_t green = ColourExtra(desc) ? desc->planeStride : 0;
    int32_t blue = 2 * green;
    // The target moves by what clipping cut off: source left 10 clipped to 14 turns destination
    // left 100 into 104.
    int32_t originTop = destTop + (clip.top - sourceRect[0]);
    int32_t originLeft = destLeft + (clip.left - sourceRect[1]);
    for (int32_t y = 0; y < height; ++y) {
        int32_t row = clip.top - desc->areaTop + y;
        for (int32_t x = 0; x < width; ++x) {
            int32_t column = clip.left - desc->areaLeft + x;
            const uint8_t* p = pixels + int64_t(row) * desc->rowStride + int64_t(column) * desc->pixelStride;
            uint8_t r = p[0], g = p[green], b = p[blue];
            if (maskPixels) {
                uint8_t alpha = maskPixels[int64_t(row) * mask->rowStride + int64_t(column) * mask->pixelStride];
                // The squares are counted in device coordinates, so the pattern keeps its place
                // when a different part of the image is drawn.
                bool light = (((originLeft + x) / kCheckerSize) + ((originTop + y) / kCheckerSize)) % 2 == 0;
                uint8_t back = light ? 0xFF : 0xCC;
                r = Blend(r, back, alpha);
                g = Blend(g, back, alpha);
                b = Blend(b, back, alpha);
            }
            // A 32-bit BI_RGB pixel has blue in its lowest byte and red in the third. Four-byte
            // pixels also need no row padding.
            bits[size_t(y) * width + x] = uint32_t(r) << 16 | uint32_t(g) << 8 | b;
        }
    }
    BITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(static_cast<HDC>(deviceContext), originLeft, originTop, DWORD(width), DWORD(height), 0, 0, 0,
                      UINT(height), bits, &info, DIB_RGB_COLORS);
    std::free(bits);
}

int32_t __cdecl AbortQueryCallback() {
    // Asking does not clear the flag, so the answer stays 1 on later queries while it is set.
    return interruptRequested ? 1 : 0;
}

void __cdecl ProgressReportCallback(int32_t done, int32_t total) {
    if (activeSession && !activeSession->quiet) ShowProgress(done, total);
}

int16_t __cdecl AdvanceStateCallback() {
    HostSession* s = activeSession;
    if (!s) return kAdvanceBadRequest;
    HostFilterBlock& b = s->block;
    PixelSource image = ImageSource(s);
    // With null pixels this source describes the selection as a single plane, which is how the
    // mask is made.
    PixelSource selection{nullptr, image.width, image.height, 1, s->selection};
    const char* which = "input";
    DeliverStatus status = DeliverArea(image, b.inArea, b.inFirstPlane, b.inLastPlane, b.inSampleRate, b.inEdgeMode,
                                       0, &s->in);
    if (status == DeliverOk) {
        which = "output";
        // The output starts as image pixels at the input's rate, so pixels the module leaves alone
        // keep the image's values when written back.
        status = DeliverArea(image, b.outArea, b.outFirstPlane, b.outLastPlane, b.inSampleRate, b.outEdgeMode,
                             kPaddingByte, &s->out);
    }
    if (status == DeliverOk && b.hasMask) {
        which = "mask";
        status = DeliverArea(selection, b.maskArea, 0, 0, b.maskSampleRate, b.maskEdgeMode, 0, &s->mask);
    }
    // Runs on failure too, so that the block gets null in place of a buffer that was freed.
    HandOverBuffers(s);
    if (status == DeliverOk) return 0;
    std::snprintf(s->fault, sizeof s->fault, "the module asked for an %s area with %s", which,
                  DeliverStatusText(status));
    return status == DeliverNoMemory ? kAdvanceNoMemory : kAdvanceBadRequest;
}

void __cdecl ShowPixelsCallback(const void* desc, const void* sourceRect, int32_t destTop, int32_t destLeft,
                                void* deviceContext) {
    HostSession* s = activeSession;
    const PixelBufferDesc* d = static_cast<const PixelBufferDesc*>(desc);
    const int32_t* source = static_cast<const int32_t*>(sourceRect);
    if (!s || !d || !source) return;
    // Only buffers this host handed out are read.
    auto within = [&](const AreaBuffer& buffer, bool mask) {
        return DescribedBytesWithin(d, source, buffer.bytes, buffer.size, mask);
    };
    // The colours may come from the output or the input, but the whole range must fit in one of
    // them. A mask may lie in the output as well, as when a plane there holds the transparency.
    bool pixelsOk = within(s->out, false) || within(s->in, false);
    bool maskOk = !d->mask || within(s->out, true) || within(s->mask, true);
    if (!pixelsOk || !maskOk) {
        // The refusal is recorded in the session because this callback returns nothing to the
        // module.
        std::snprintf(s->fault, sizeof s->fault, "the module asked to show pixels outside the buffers it was given");
        return;
    }
    DrawPixelBuffer(d, source, destTop, destLeft, deviceContext);
}

void InstallInterruptHandler() {
    SetConsoleCtrlHandler(InterruptHandler, TRUE);
}
