// Subsampled delivery of requested areas into padded buffers, and the
// write-back of the output.
#include "host/session/area_delivery.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/session/host_session.h"

namespace {

// Turns each area a module asks for into a buffer of sampled pixels, and copies a finished buffer
// back into the image. DeliverRequestedAreas takes input, output and mask in turn, and
// HandOverBuffers then points the block at the results. DeliverArea finds the memory and fills it
// with the padding value before FillArea writes the pixels, so the bytes behind each output row
// hold a known value for PaddingIntact. Area coordinates count blocks of rate source pixels, so
// they match image coordinates only at rate 1.
constexpr int kMaxSamples = 4;        // per axis and block

// Source coordinates that one delivered row or column samples.
struct Samples {
    int32_t at[kMaxSamples];
    int32_t count;   // 0: the block lies outside and the value is 0
};

// Block index covers the source from index * rate up to (index + 1) * rate, and the samples sit at
// the middles of n equal parts of it. At rate 8, index 1 covers 8 to 15 and samples 9, 11, 13 and
// 15; at rate 2.5 it covers 2 to 4 and samples all three.
Samples SamplesOf(int32_t index, Fixed rate, int32_t size, bool repeat) {
    int64_t from = (int64_t(index) * rate) >> 16;
    int64_t to = (int64_t(index + 1) * rate) >> 16;
    // Below rate 1 a block can come out empty: at 0.5, index 0 runs from 0 to 0. One pixel is the
    // least, which also keeps n from being 0 in the division below.
    if (to <= from) to = from + 1;
    int64_t span = to - from;
    int32_t n = span < kMaxSamples ? int32_t(span) : kMaxSamples;
    Samples samples{{0, 0, 0, 0}, 0};
    for (int32_t i = 0; i < n; ++i) {
        int64_t at = from + span * (2 * i + 1) / (2 * n);
        // Samples outside the source are dropped, so a block across the edge averages only what
        // lies inside.
        if (at >= 0 && at < size) samples.at[samples.count++] = int32_t(at);
    }
    if (samples.count == 0 && repeat) {
        samples.at[0] = from < 0 ? 0 : int32_t(size - 1);
        samples.count = 1;
    }
    return samples;
}

// Coordinates are not checked here: x and y must lie inside the source, as those from SamplesOf
// do. The right and bottom edges of the selection are exclusive.
uint8_t SourceValue(const PixelSource& source, int32_t x, int32_t y, int32_t plane) {
    if (source.pixels) return source.pixels[(size_t(y) * source.width + x) * source.planes + plane];
    const HostRect& s = source.selection;
    return (y >= s.top && y < s.bottom && x >= s.left && x < s.right) ? 255 : 0;
}

uint8_t BlockValue(const PixelSource& source, const Samples& xs, const Samples& ys, int32_t plane) {
    // Also keeps the division below from meeting a count of 0.
    if (xs.count == 0 || ys.count == 0) return 0;
    uint32_t sum = 0;
    for (int32_t j = 0; j < ys.count; ++j)
        for (int32_t i = 0; i < xs.count; ++i) sum += SourceValue(source, xs.at[i], ys.at[j], plane);
    uint32_t n = uint32_t(xs.count * ys.count);
    // Adding half the count rounds to the nearest value: 10, 10, 11 and 11 add up to 42, and (42 +
    // 2) / 4 gives 11.
    return uint8_t((sum + n / 2) / n);
}

// An area inside the image at rate 1, as a full run asks for it: each pixel
// is the image's own, copied row by row. False for any other request.
bool CopyArea(const PixelSource& source, AreaBuffer* buffer) {
    const HostRect& a = buffer->area;
    if (!source.pixels || buffer->rate != LongToFixed(1) || a.top < 0 || a.left < 0 || a.bottom > source.height ||
        a.right > source.width)
        return false;
    int32_t width = RectWidth(&a);
    int32_t planes = buffer->last - buffer->first + 1;
    for (int32_t y = a.top; y < a.bottom; ++y) {
        const uint8_t* from = source.pixels + (size_t(y) * source.width + a.left) * source.planes + buffer->first;
        uint8_t* to = buffer->bytes + size_t(y - a.top) * buffer->stride;
        // When all planes are wanted, a row is one unbroken run of bytes. Otherwise the loop below
        // picks the wanted planes out of each pixel.
        if (planes == source.planes) {
            std::memcpy(to, from, size_t(width) * size_t(planes));
            continue;
        }
        for (int32_t x = 0; x < width; ++x, from += source.planes, to += planes) std::memcpy(to, from, size_t(planes));
    }
    return true;
}

// False when there is no memory for the column samples.
bool FillArea(const PixelSource& source, AreaBuffer* buffer, bool repeat) {
    if (CopyArea(source, buffer)) return true;
    int32_t width = RectWidth(&buffer->area);
    int32_t height = RectHeight(&buffer->area);
    int32_t planes = buffer->last - buffer->first + 1;
    // The column samples are the same for each row, so they are worked out once. DeliverArea
    // returns before this for an empty area, so width is above 0 here.
    Samples* columns = static_cast<Samples*>(std::malloc(sizeof(Samples) * size_t(width)));
    if (!columns) return false;
    for (int32_t x = 0; x < width; ++x)
        columns[x] = SamplesOf(buffer->area.left + x, buffer->rate, source.width, repeat);
    for (int32_t y = 0; y < height; ++y) {
        Samples rows = SamplesOf(buffer->area.top + y, buffer->rate, source.height, repeat);
        // Starting again from the stride skips the padding of the row before, which stays as
        // DeliverArea set it.
        uint8_t* out = buffer->bytes + size_t(y) * buffer->stride;
        for (int32_t x = 0; x < width; ++x)
            for (int32_t p = 0; p < planes; ++p) *out++ = BlockValue(source, columns[x], rows, buffer->first + p);
    }
    std::free(columns);
    return true;
}

int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

}  // namespace

// The buffer must come in either zeroed or as an earlier delivery left it, since its pointer is
// reused or freed.
DeliverStatus DeliverArea(const PixelSource& source, const HostRect& area, int16_t first, int16_t last,
                          Fixed rate, int16_t edgeMode, uint8_t padding, AreaBuffer* buffer) {
    // The memory of the last delivery is used again when the new one fits:
    // a set of images asks for areas of one size over and over.
    uint8_t* kept = buffer->bytes;
    size_t keptCapacity = buffer->capacity;
    // With the pointer taken out, FreeAreaBuffer resets the fields without freeing the kept
    // memory.
    buffer->bytes = nullptr;
    FreeAreaBuffer(buffer);
    buffer->area = area;
    buffer->first = first;
    buffer->last = last;
    buffer->rate = rate;
    // A selection mask has a single plane, so only first and last of 0 pass for it.
    int32_t sourcePlanes = source.pixels ? source.planes : 1;
    bool planesOk = first >= 0 && last >= first && last < sourcePlanes;
    int32_t width = RectWidth(&area);
    int32_t height = RectHeight(&area);
    int32_t rowBytes = planesOk && width > 0 ? width * (last - first + 1) : 0;
    // Rows are rounded up to 4 bytes and then padded: 5 pixels of 3 planes make 15 bytes, rounded
    // to 16, and a stride of 24.
    int32_t stride = ((rowBytes + 3) & ~3) + kRowPadding;
    // Stride times height is formed in 64 bits so that the limit is compared with the whole
    // product.
    uint64_t size = rowBytes > 0 && height > 0 ? uint64_t(stride) * uint64_t(height) : 0;
    DeliverStatus refused = !planesOk ? DeliverBadPlanes
                            : rate <= 0 ? DeliverBadRate
                            : size > kMaxAreaBytes ? DeliverTooLarge
                                                   : DeliverOk;
    // Kept memory goes when the request is refused, empty or too large for it. The first two leave
    // the buffer with null bytes and a capacity of 0.
    if (refused != DeliverOk || size == 0 || size > keptCapacity) {
        std::free(kept);
        kept = nullptr;
        keptCapacity = 0;
    }
    if (refused != DeliverOk) return refused;
    if (size == 0) return DeliverOk;
    buffer->bytes = kept ? kept : static_cast<uint8_t*>(std::malloc(size_t(size)));
    if (!buffer->bytes) return DeliverNoMemory;
    // Capacity records what was allocated, not what this area uses: after 24000 bytes, a delivery
    // of 2400 keeps 24000, and the next large one fits again.
    buffer->capacity = kept ? keptCapacity : size_t(size);
    buffer->size = size_t(size);
    buffer->stride = stride;
    buffer->rowBytes = rowBytes;
    std::memset(buffer->bytes, padding, buffer->size);
    if (FillArea(source, buffer, edgeMode == kEdgeRepeat)) return DeliverOk;
    FreeAreaBuffer(buffer);
    return DeliverNoMemory;
}

void FreeAreaBuffer(AreaBuffer* buffer) {
    // Freeing null does nothing, so an empty buffer may be passed. The reset clears the capacity
    // too, so that the next delivery does not count on freed memory.
    std::free(buffer->bytes);
    *buffer = AreaBuffer{nullptr, 0, 0, 0, HostRect{0, 0, 0, 0}, 0, 0, 0, 0};
}

// The texts complete the messages of DeliverRequestedAreas, after the word "with".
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

DeliverStatus DeliverRequestedAreas(HostSession* s, Fixed imageRate, Fixed maskRate, char* message,
                                    size_t size) {
    const HostFilterBlock& b = s->block;
    const Image* image = s->image;
    PixelSource pixels{image->pixels, image->width, image->height, image->planes, s->selection};
    // Null pixels make SourceValue answer from the selection rectangle, at the image's size.
    PixelSource selection{nullptr, image->width, image->height, 1, s->selection};
    DeliverStatus status =
        DeliverArea(pixels, b.inArea, b.inFirstPlane, b.inLastPlane, imageRate, b.inEdgeMode, 0, &s->in);
    if (status != DeliverOk) {
        std::snprintf(message, size, "the module asked for an input area (planes %d..%d of an image with %d) with %s",
                      int(b.inFirstPlane), int(b.inLastPlane), int(image->planes), DeliverStatusText(status));
    } else {
        // The output buffer starts with the image's present pixels, so those the module leaves
        // alone go back unchanged at rate 1. Only this buffer gets kPaddingByte; the other two are
        // filled with 0.
        status = DeliverArea(pixels, b.outArea, b.outFirstPlane, b.outLastPlane, imageRate, b.outEdgeMode,
                             kPaddingByte, &s->out);
        if (status != DeliverOk)
            std::snprintf(message, size,
                          "the module asked for an output area (planes %d..%d of an image with %d) with %s",
                          int(b.outFirstPlane), int(b.outLastPlane), int(image->planes), DeliverStatusText(status));
    }
    if (status == DeliverOk && b.hasMask) {
        status = DeliverArea(selection, b.maskArea, 0, 0, maskRate, b.maskEdgeMode, 0, &s->mask);
        if (status != DeliverOk)
            std::snprintf(message, size, "the module asked for a mask area with %s", DeliverStatusText(status));
    }
    // Done after a failure too: a delivery may have freed or replaced memory that the block still
    // points at.
    HandOverBuffers(s);
    return status;
}

// The block only borrows these pointers, so this must follow each delivery. An empty buffer gives
// null.
void HandOverBuffers(HostSession* session) {
    HostFilterBlock& b = session->block;
    b.inPixels = session->in.bytes;
    b.inStride = session->in.stride;
    b.outPixels = session->out.bytes;
    b.outStride = session->out.stride;
    b.maskPixels = session->mask.bytes;
    b.maskStride = session->mask.stride;
}

// The block keeps its old pointers until HandOverBuffers is called again.
void ReleaseAreaBuffers(HostSession* session) {
    FreeAreaBuffer(&session->in);
    FreeAreaBuffer(&session->out);
    FreeAreaBuffer(&session->mask);
}

// Meaningful only for a buffer delivered with kPaddingByte as its padding. A buffer without bytes
// counts as intact.
bool PaddingIntact(const AreaBuffer& buffer) {
    int32_t height = RectHeight(&buffer.area);
    if (!buffer.bytes) return true;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = buffer.bytes + size_t(y) * buffer.stride;
        // Starts right behind the pixels, so the bytes that round up the stride are checked as
        // well.
        for (int32_t i = buffer.rowBytes; i < buffer.stride; ++i)
            if (row[i] != kPaddingByte) return false;
    }
    return true;
}

void WriteBackArea(const AreaBuffer& buffer, const HostRect& clip, uint8_t* pixels, int32_t width, int32_t height,
                   int32_t planes) {
    // At another rate one buffer pixel stands for a block or part of a pixel, and has no single
    // place in the image.
    if (!buffer.bytes || buffer.rate != LongToFixed(1)) return;
    // Rows are limited by the area, the clip and the image: an area of rows 10 to 20, a clip from
    // 15 to 40 and a height of 18 leave rows 15 to 17.
    int32_t top = Max(Max(buffer.area.top, clip.top), 0);
    int32_t bottom = Min(Min(buffer.area.bottom, clip.bottom), height);
    int32_t left = Max(Max(buffer.area.left, clip.left), 0);
    int32_t right = Min(Min(buffer.area.right, clip.right), width);
    int32_t count = buffer.last - buffer.first + 1;
    if (buffer.first < 0 || buffer.last >= planes) return;
    for (int32_t y = top; y < bottom; ++y) {
        // The buffer counts from the corner of its area: with a top of 10, image row 15 is buffer
        // row 5.
        const uint8_t* from = buffer.bytes + size_t(y - buffer.area.top) * buffer.stride +
                              size_t(left - buffer.area.left) * count;
        uint8_t* to = pixels + (size_t(y) * width + left) * planes + buffer.first;
        if (count == planes) {
            std::memcpy(to, from, size_t(right - left) * size_t(count));
            continue;
        }
        // Planes outside first..last are stepped over and keep their values in the image.
        for (int32_t x = left; x < right; ++x, from += count, to += planes) std::memcpy(to, from, size_t(count));
    }
}
