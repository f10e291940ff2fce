// Drawing pixels into a device context: the one DIB path of the host, used
// by its window and by the showPixels callback.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/host_block.h"

// One pixel of a 32-bit DIB.
inline uint32_t RgbBits(uint8_t r, uint8_t g, uint8_t b) {
    return uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

// Draws width x height pixels (RgbBits, rows top down) into the device
// context at destLeft, destTop, stretched to destWidth x destHeight.
void DrawRgbBits(void* deviceContext, const uint32_t* bits, int32_t width, int32_t height, int32_t destLeft,
                 int32_t destTop, int32_t destWidth, int32_t destHeight);

// Draws the part of the described pixels inside sourceRect (top, left,
// bottom, right) with its top-left corner at destTop, destLeft of the
// device context; a mask shows the pixels over a grey checkerboard.
void DrawPixelBuffer(const PixelBufferDesc* desc, const int32_t* sourceRect, int32_t destTop,
                     int32_t destLeft, void* deviceContext);
// True when every byte that desc (and its mask) describes within sourceRect
// lies inside [base, base + size).
bool DescribedBytesWithin(const PixelBufferDesc* desc, const int32_t* sourceRect, const uint8_t* base,
                          size_t size, bool mask);
