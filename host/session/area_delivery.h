// Delivering the areas a module requests: each into a buffer of its own with
// a padded stride, subsampled at the requested rate, and the output written
// back into the image after a continue.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/host_block.h"

struct HostSession;

// Bytes after each row of a delivered buffer: the stride is always larger
// than the row, so a module that assumes otherwise shows it. The output
// buffer's padding holds this byte, checked after each continue.
constexpr int32_t kRowPadding = 8;
constexpr uint8_t kPaddingByte = 0xA5;
// No buffer the module asks for may exceed this.
constexpr size_t kMaxAreaBytes = size_t(512) << 20;
// Edge mode -1: pixels of a requested area outside the image repeat the
// nearest edge pixel. Any other mode: they are 0.
constexpr int16_t kEdgeRepeat = -1;

// A pixel buffer handed to the module for one requested area.
struct AreaBuffer {
    uint8_t* bytes;
    size_t size;
    int32_t stride;
    int32_t rowBytes;
    HostRect area;     // in the coordinates of `rate`
    int16_t first;     // planes first..last
    int16_t last;
    Fixed rate;
    size_t capacity;   // bytes allocated, kept for the next delivery that fits
};

// Where delivered pixels come from: an image, or (pixels null) the mask of
// a rectangular selection, 255 inside and 0 outside.
struct PixelSource {
    const uint8_t* pixels;
    int32_t width;
    int32_t height;
    int32_t planes;
    HostRect selection;
};

enum DeliverStatus {
    DeliverOk = 0,
    DeliverBadPlanes,
    DeliverBadRate,
    DeliverTooLarge,
    DeliverNoMemory,
};

// Allocates buffer for `area` (coordinates at `rate`, 16.16) and planes
// first..last, then fills it from source: each pixel averages up to 4 x 4
// source pixels of its rate x rate block; a block wholly outside the source
// takes the nearest edge pixel with kEdgeRepeat, else 0. An empty area gives
// an empty buffer (null bytes).
DeliverStatus DeliverArea(const PixelSource& source, const HostRect& area, int16_t first, int16_t last,
                          Fixed rate, int16_t edgeMode, uint8_t padding, AreaBuffer* buffer);
void FreeAreaBuffer(AreaBuffer* buffer);
const char* DeliverStatusText(DeliverStatus status);

// The input, output and (with a selection) mask areas that the session's
// block requests, delivered at imageRate (input and output) and maskRate,
// and handed to the block. On failure `message` says which area and why.
DeliverStatus DeliverRequestedAreas(HostSession* session, Fixed imageRate, Fixed maskRate, char* message,
                                    size_t messageSize);
// Points the parameter block at the session's buffers.
void HandOverBuffers(HostSession* session);
void ReleaseAreaBuffers(HostSession* session);

// True when no byte after a row of the buffer changed from kPaddingByte.
bool PaddingIntact(const AreaBuffer& buffer);
// Copies the buffer's pixels (delivered at rate 1) into the image, only
// where they fall inside clip.
void WriteBackArea(const AreaBuffer& buffer, const HostRect& clip, uint8_t* pixels, int32_t width,
                   int32_t height, int32_t planes);
