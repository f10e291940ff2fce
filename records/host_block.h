// The host's parameter block, the records passed to showPixels, 16.16 fixed
// numbers and the rectangle operations: the module's side of the host
// contract, at the offsets the host lays them out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/width.h"
#include "hostkit/hostkit.h"  // HostRect

using Fixed = int32_t;  // 16.16

// Host callbacks; all __cdecl, called on the host's thread inside a selector.
using AbortQueryProc = int32_t(__cdecl*)();
using ProgressReportProc = void(__cdecl*)(int32_t done, int32_t total);
using AdvanceStateProc = int16_t(__cdecl*)();
using ShowPixelsProc = void(__cdecl*)(const void* desc, const void* sourceRect, int32_t destTop,
                                      int32_t destLeft, void* deviceContext);

// Every field lies at its natural alignment, so each width lays the block out
// as its compilers do by default.
struct HostFilterBlock {
    uint32_t hostReserved0;           // 0x00
    AbortQueryProc abortQuery;        // 0x04
    ProgressReportProc progressReport;  // 0x08
    uint8_t hostReserved1[8];         // 0x0C
    int16_t planeCount;               // 0x14
    HostRect filterArea;              // 0x16
    uint8_t hostReserved2[18];        // 0x1E
    int32_t scratchBytes;             // 0x30
    HostRect inArea;                  // 0x34
    int16_t inFirstPlane;             // 0x3C
    int16_t inLastPlane;              // 0x3E
    HostRect outArea;                 // 0x40
    int16_t outFirstPlane;            // 0x48
    int16_t outLastPlane;             // 0x4A
    uint8_t* inPixels;                // 0x4C
    int32_t inStride;                 // 0x50
    uint8_t* outPixels;               // 0x54
    int32_t outStride;                // 0x58
    uint8_t isFloatingSel;            // 0x5C
    uint8_t hasMask;                  // 0x5D
    uint8_t hostReserved3[2];         // 0x5E
    HostRect maskArea;                // 0x60
    uint8_t* maskPixels;              // 0x68
    int32_t maskStride;               // 0x6C
    uint8_t hostReserved4[16];        // 0x70
    int16_t colorMode;                // 0x80
    uint8_t hostReserved5[58];        // 0x82
    void** hostWindowRef;             // 0xBC
    uint8_t hostReserved6[12];        // 0xC0
    ShowPixelsProc showPixels;        // 0xCC
    uint8_t hostReserved7[16];        // 0xD0
    AdvanceStateProc advanceState;    // 0xE0
    uint8_t hostReserved8[10];        // 0xE4
    int16_t inEdgeMode;               // 0xEE
    int16_t outEdgeMode;              // 0xF0
    int16_t maskEdgeMode;             // 0xF2
    uint8_t hostReserved9[4];         // 0xF4
    Fixed inSampleRate;               // 0xF8
    Fixed maskSampleRate;             // 0xFC
    uint8_t hostReserved10[4];        // 0x100
    int16_t alphaFlagA;               // 0x104
    int16_t alphaFlagB;               // 0x106
    uint8_t hostReserved11[8];        // 0x108
    int16_t alphaFlagC;               // 0x110
    uint8_t hostReserved12[46];       // 0x112, the rest of the host's block
};

static_assert(offsetof(HostFilterBlock, abortQuery) == (kWide ? 0x08 : 0x04));
static_assert(offsetof(HostFilterBlock, progressReport) == (kWide ? 0x10 : 0x08));
static_assert(offsetof(HostFilterBlock, planeCount) == (kWide ? 0x20 : 0x14));
static_assert(offsetof(HostFilterBlock, filterArea) == (kWide ? 0x22 : 0x16));
static_assert(offsetof(HostFilterBlock, scratchBytes) == (kWide ? 0x3C : 0x30));
static_assert(offsetof(HostFilterBlock, inArea) == (kWide ? 0x40 : 0x34));
static_assert(offsetof(HostFilterBlock, inFirstPlane) == (kWide ? 0x48 : 0x3C));
static_assert(offsetof(HostFilterBlock, inLastPlane) == (kWide ? 0x4A : 0x3E));
static_assert(offsetof(HostFilterBlock, outArea) == (kWide ? 0x4C : 0x40));
static_assert(offsetof(HostFilterBlock, outFirstPlane) == (kWide ? 0x54 : 0x48));
static_assert(offsetof(HostFilterBlock, outLastPlane) == (kWide ? 0x56 : 0x4A));
static_assert(offsetof(HostFilterBlock, inPixels) == (kWide ? 0x58 : 0x4C));
static_assert(offsetof(HostFilterBlock, inStride) == (kWide ? 0x60 : 0x50));
static_assert(offsetof(HostFilterBlock, outPixels) == (kWide ? 0x68 : 0x54));
static_assert(offsetof(HostFilterBlock, outStride) == (kWide ? 0x70 : 0x58));
static_assert(offsetof(HostFilterBlock, isFloatingSel) == (kWide ? 0x74 : 0x5C));
static_assert(offsetof(HostFilterBlock, hasMask) == (kWide ? 0x75 : 0x5D));
static_assert(offsetof(HostFilterBlock, maskArea) == (kWide ? 0x78 : 0x60));
static_assert(offsetof(HostFilterBlock, maskPixels) == (kWide ? 0x80 : 0x68));
static_assert(offsetof(HostFilterBlock, maskStride) == (kWide ? 0x88 : 0x6C));
static_assert(offsetof(HostFilterBlock, colorMode) == (kWide ? 0x9C : 0x80));
static_assert(offsetof(HostFilterBlock, hostWindowRef) == (kWide ? 0xD8 : 0xBC));
static_assert(offsetof(HostFilterBlock, showPixels) == (kWide ? 0xF0 : 0xCC));
static_assert(offsetof(HostFilterBlock, advanceState) == (kWide ? 0x108 : 0xE0));
static_assert(offsetof(HostFilterBlock, inEdgeMode) == (kWide ? 0x11A : 0xEE));
static_assert(offsetof(HostFilterBlock, outEdgeMode) == (kWide ? 0x11C : 0xF0));
static_assert(offsetof(HostFilterBlock, maskEdgeMode) == (kWide ? 0x11E : 0xF2));
static_assert(offsetof(HostFilterBlock, inSampleRate) == (kWide ? 0x124 : 0xF8));
static_assert(offsetof(HostFilterBlock, maskSampleRate) == (kWide ? 0x128 : 0xFC));
static_assert(offsetof(HostFilterBlock, alphaFlagA) == (kWide ? 0x130 : 0x104));
static_assert(offsetof(HostFilterBlock, alphaFlagB) == (kWide ? 0x132 : 0x106));
static_assert(offsetof(HostFilterBlock, alphaFlagC) == (kWide ? 0x13C : 0x110));
static_assert(sizeof(HostFilterBlock) == (kWide ? 0x170 : 0x140));

// For the about selector the host passes this record in place of the block.
struct HostAboutRecord {
    void** hostWindowRef;
};
static_assert(offsetof(HostAboutRecord, hostWindowRef) == 0);

// The record the module passes to showPixels: the pixels to draw, their
// rectangle (areaTop..areaRight, the host's order, also the source rectangle
// of the whole buffer) and strides. It lives on the module's stack for the
// duration of the call.
struct PixelBufferDesc {
    int32_t layoutVersion;   // always 1
    int32_t areaTop;
    int32_t areaLeft;
    int32_t areaBottom;
    int32_t areaRight;
    int32_t colorMode;       // the block's colorMode, sign-extended
    int32_t rowStride;       // bytes from one row to the next
    int32_t pixelStride;     // bytes from one pixel to the next
    int32_t planeStride;     // bytes from one plane to the next within a pixel
    const uint8_t* pixels;   // the first plane of the pixel at areaTop, areaLeft
    int32_t reserved0;
    const struct MaskDesc* mask;  // or null for none
    int32_t reserved1;
    int32_t reserved2;
};
static_assert(offsetof(PixelBufferDesc, layoutVersion) == 0);
static_assert(offsetof(PixelBufferDesc, areaTop) == 4);
static_assert(offsetof(PixelBufferDesc, areaLeft) == 8);
static_assert(offsetof(PixelBufferDesc, areaBottom) == 12);
static_assert(offsetof(PixelBufferDesc, areaRight) == 16);
static_assert(offsetof(PixelBufferDesc, colorMode) == 20);
static_assert(offsetof(PixelBufferDesc, rowStride) == 24);
static_assert(offsetof(PixelBufferDesc, pixelStride) == 28);
static_assert(offsetof(PixelBufferDesc, planeStride) == 32);
static_assert(offsetof(PixelBufferDesc, pixels) == (kWide ? 40 : 36));
static_assert(offsetof(PixelBufferDesc, reserved0) == (kWide ? 48 : 40));
static_assert(offsetof(PixelBufferDesc, mask) == (kWide ? 56 : 44));
static_assert(offsetof(PixelBufferDesc, reserved1) == (kWide ? 64 : 48));
static_assert(offsetof(PixelBufferDesc, reserved2) == (kWide ? 68 : 52));
static_assert(sizeof(PixelBufferDesc) == (kWide ? 72 : 56));

constexpr int32_t kPixelBufferLayout = 1;  // PixelBufferDesc::layoutVersion

// The mask a PixelBufferDesc may point at: one byte per pixel, 0 clear to
// 255 opaque.
struct MaskDesc {
    int32_t reserved0;
    const uint8_t* pixels;   // the first mask byte
    int32_t rowStride;       // bytes from one mask row to the next
    int32_t pixelStride;     // bytes from one mask value to the next
    int32_t reserved1;
};
static_assert(offsetof(MaskDesc, reserved0) == 0);
static_assert(offsetof(MaskDesc, pixels) == (kWide ? 8 : 4));
static_assert(offsetof(MaskDesc, rowStride) == (kWide ? 16 : 8));
static_assert(offsetof(MaskDesc, pixelStride) == (kWide ? 20 : 12));
static_assert(offsetof(MaskDesc, reserved1) == (kWide ? 24 : 16));
static_assert(sizeof(MaskDesc) == (kWide ? 32 : 20));

// Selectors and the result codes left for the host.
enum Selector : int16_t {
    SelAbout = 0,
    SelParameters = 1,
    SelPrepare = 2,
    SelStart = 3,
    SelContinue = 4,
    SelFinish = 5,
};

enum ResultCode : int16_t {
    ResultDone = 0,
    ResultCancelled = 1,
    ResultNoMemory = -108,
    ResultBadSelector = -30100,
};

inline int32_t LongToFixed(int32_t n) { return static_cast<int32_t>(static_cast<uint32_t>(n) << 16); }
inline void RectClear(HostRect* r) { *r = HostRect{0, 0, 0, 0}; }
inline void RectCopy(HostRect* dest, const HostRect* src) { *dest = *src; }
inline int32_t RectWidth(const HostRect* r) { return int32_t(r->right) - r->left; }
inline int32_t RectHeight(const HostRect* r) { return int32_t(r->bottom) - r->top; }
inline void RectInset(HostRect* r, int16_t dh, int16_t dv) {
    r->left = int16_t(r->left + dh);
    r->right = int16_t(r->right - dh);
    r->top = int16_t(r->top + dv);
    r->bottom = int16_t(r->bottom - dv);
}
inline void RectScale(HostRect* r, int32_t num, int32_t den) {
    auto scale = [&](int16_t v) { return int16_t(int64_t(v) * num / den); };
    *r = HostRect{scale(r->top), scale(r->left), scale(r->bottom), scale(r->right)};
}
