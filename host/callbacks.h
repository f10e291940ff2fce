// The four host callbacks (abort query, progress report, advance state, show
// pixels) and the pixel work behind them: delivering a requested area,
// subsampled, into a buffer with a padded stride, and drawing a described
// pixel buffer into a device context.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/host_block.h"
#include "host/host_session.h"

// The record the module hands to showPixels: fourteen 32-bit fields.
struct PixelBufferDesc {
    int32_t layoutVersion;   // 0, always 1
    int32_t areaTop;         // 4
    int32_t areaLeft;        // 8
    int32_t areaBottom;      // 12
    int32_t areaRight;       // 16
    int32_t colorMode;       // 20
    int32_t rowStride;       // 24
    int32_t pixelStride;     // 28
    int32_t planeStride;     // 32
    uint32_t pixels;         // 36, address of the pixel at areaTop, areaLeft
    int32_t reserved0;       // 40
    uint32_t mask;           // 44, address of a MaskDesc or 0
    int32_t reserved1;       // 48
    int32_t reserved2;       // 52
};
static_assert(sizeof(PixelBufferDesc) == 56);
static_assert(offsetof(PixelBufferDesc, colorMode) == 20);
static_assert(offsetof(PixelBufferDesc, pixels) == 36);
static_assert(offsetof(PixelBufferDesc, mask) == 44);

struct MaskDesc {
    int32_t reserved0;       // 0
    uint32_t pixels;         // 4, address of the first mask byte
    int32_t rowStride;       // 8
    int32_t pixelStride;     // 12
    int32_t reserved1;       // 16
};
static_assert(sizeof(MaskDesc) == 20);
static_assert(offsetof(MaskDesc, pixelStride) == 12);

// Bytes after each row of a delivered buffer: the stride is always larger
// than the row, so a module that assumes otherwise shows it. The output
// buffer's padding holds this byte, checked after each continue.
constexpr int32_t kRowPadding = 8;
constexpr uint8_t kPaddingByte = 0xA5;
// No buffer the module asks for may exceed this.
constexpr size_t kMaxAreaBytes = size_t(512) << 20;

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
// Points the parameter block at the session's buffers.
void HandOverBuffers(HostSession* session);
const char* DeliverStatusText(DeliverStatus status);

// True when no byte after a row of the buffer changed from kPaddingByte.
bool PaddingIntact(const AreaBuffer& buffer);
// Copies the buffer's pixels (delivered at rate 1) into the image, only
// where they fall inside clip.
void WriteBackArea(const AreaBuffer& buffer, const HostRect& clip, uint8_t* pixels, int32_t width,
                   int32_t height, int32_t planes);

// Draws the part of the described pixels inside sourceRect (top, left,
// bottom, right) with its top-left corner at destTop, destLeft of the
// device context; a mask shows the pixels over a grey checkerboard.
void DrawPixelBuffer(const PixelBufferDesc* desc, const int32_t* sourceRect, int32_t destTop,
                     int32_t destLeft, void* deviceContext);
// True when every byte that desc (and its mask) describes within sourceRect
// lies inside [base, base + size).
bool DescribedBytesWithin(const PixelBufferDesc* desc, const int32_t* sourceRect, const uint8_t* base,
                          size_t size, bool mask);

int32_t __cdecl AbortQueryCallback();
void __cdecl ProgressReportCallback(int32_t done, int32_t total);
int16_t __cdecl AdvanceStateCallback();
void __cdecl ShowPixelsCallback(const void* desc, const void* sourceRect, int32_t destTop, int32_t destLeft,
                                void* deviceContext);

// Set by Ctrl-C (or a close of the console); the abort query answers it.
extern volatile long interruptRequested;
void InstallInterruptHandler();
