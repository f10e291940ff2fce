// The module's persistent record. Its head (up to inputPixels) is the
// evaluation context of the compiled formulas: the code templates address it
// by offset, the same in both widths. Behind it the pointers take 8 bytes in
// the 64-bit module, which moves what follows them; the record never leaves
// the module's process, so each width has its own layout, asserted below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/state_offsets.h"
#include "records/parm_record.h"
#include "records/width.h"

constexpr int32_t kFilterStateSize = kWide ? 26200 : 26168;
constexpr int32_t kCodeBufferSize = 2048;
constexpr int kTableSize = 1024;
constexpr int kCellCount = 256;
constexpr int kRandomTableSize = 56;

struct FilterState {
    int32_t pixel[16];                         // 0x0000
    int32_t x;                                 // 0x0040
    int32_t xmin;                              // 0x0044
    int32_t X;                                 // 0x0048
    int32_t y;                                 // 0x004C
    int32_t ymin;                              // 0x0050
    int32_t Y;                                 // 0x0054
    int32_t z;                                 // 0x0058
    int32_t zmin;                              // 0x005C
    int32_t Z;                                 // 0x0060
    int32_t ctl[kSliderCount];                 // 0x0064
    int32_t areaBounds[4];                     // 0x0084, left, top, right, bottom
    int16_t rndNext;                           // 0x0094
    int16_t rndNextP;                          // 0x0096
    int32_t rndTable[kRandomTableSize];        // 0x0098
    uint8_t mapTable[kMapCount][256];          // 0x0178
    int16_t cosTable[kTableSize];              // 0x0578
    uint16_t atanTable[kTableSize];            // 0x0D78
    uint16_t magTable[kTableSize];             // 0x1578
    uint8_t reserved0[6144];                   // 0x1D78
    int32_t cells[kCellCount];                 // 0x3578
    uint8_t reserved1[3072];                   // 0x3978
    int32_t rstSeed;                           // 0x4578
    int32_t rndSeed;                           // 0x457C
    uint8_t reserved2[32];                     // 0x4580
    int32_t inputStride;                       // 0x45A0
    int32_t outputStride;                      // 0x45A4
    uint8_t* inputPixels;                      // 0x45A8
    uint32_t loopPrivate0;                     // 0x45AC, 64-bit 0x45B0
    uint8_t* inputRow;                         // 0x45B0, 64-bit 0x45B8
    uint8_t* outputRow;                        // 0x45B4, 64-bit 0x45C0
    uint32_t loopPrivate1[2];                  // 0x45B8, 64-bit 0x45C8
    int32_t showDialogNext;                    // 0x45C0, 64-bit 0x45D0
    int32_t formulasDirty;                     // 0x45C4, 64-bit 0x45D4
    int32_t formulaError[kFormulaCount];       // 0x45C8, 64-bit 0x45D8
    int32_t errorStart[kFormulaCount];         // 0x45D8, 64-bit 0x45E8
    int32_t errorEnd[kFormulaCount];           // 0x45E8, 64-bit 0x45F8
    int32_t codeLength[kFormulaCount];         // 0x45F8, 64-bit 0x4608
    uint8_t codeBuffer[kFormulaCount][kCodeBufferSize];  // 0x4608, 64-bit 0x4618
    ParmRecord* paramsRef;                     // 0x6608, 64-bit 0x6618
    ParmRecord* buildParamsRef;                // 0x660C, 64-bit 0x6620
    void* dialogWindow;                        // 0x6610, 64-bit 0x6628, HWND
    char newFilterName[36];                    // 0x6614, 64-bit 0x6630
};

static_assert(offsetof(FilterState, pixel) == 0x0000);
static_assert(offsetof(FilterState, x) == 0x0040);
static_assert(offsetof(FilterState, xmin) == 0x0044);
static_assert(offsetof(FilterState, X) == 0x0048);
static_assert(offsetof(FilterState, y) == 0x004C);
static_assert(offsetof(FilterState, ymin) == 0x0050);
static_assert(offsetof(FilterState, Y) == 0x0054);
static_assert(offsetof(FilterState, z) == 0x0058);
static_assert(offsetof(FilterState, zmin) == 0x005C);
static_assert(offsetof(FilterState, Z) == 0x0060);
static_assert(offsetof(FilterState, ctl) == 0x0064);
static_assert(offsetof(FilterState, areaBounds) == 0x0084);
static_assert(offsetof(FilterState, rndNext) == 0x0094);
static_assert(offsetof(FilterState, rndNextP) == 0x0096);
static_assert(offsetof(FilterState, rndTable) == 0x0098);
static_assert(offsetof(FilterState, mapTable) == 0x0178);
static_assert(offsetof(FilterState, cosTable) == 0x0578);
static_assert(offsetof(FilterState, atanTable) == 0x0D78);
static_assert(offsetof(FilterState, magTable) == 0x1578);
static_assert(offsetof(FilterState, reserved0) == 0x1D78);
static_assert(offsetof(FilterState, cells) == 0x3578);
static_assert(offsetof(FilterState, reserved1) == 0x3978);
static_assert(offsetof(FilterState, rstSeed) == 0x4578);
static_assert(offsetof(FilterState, rndSeed) == 0x457C);
static_assert(offsetof(FilterState, reserved2) == 0x4580);
static_assert(offsetof(FilterState, inputStride) == 0x45A0);
static_assert(offsetof(FilterState, outputStride) == 0x45A4);
static_assert(offsetof(FilterState, inputPixels) == 0x45A8);
static_assert(offsetof(FilterState, loopPrivate0) == (kWide ? 0x45B0 : 0x45AC));
static_assert(offsetof(FilterState, inputRow) == (kWide ? 0x45B8 : 0x45B0));
static_assert(offsetof(FilterState, outputRow) == (kWide ? 0x45C0 : 0x45B4));
static_assert(offsetof(FilterState, loopPrivate1) == (kWide ? 0x45C8 : 0x45B8));
static_assert(offsetof(FilterState, showDialogNext) == (kWide ? 0x45D0 : 0x45C0));
static_assert(offsetof(FilterState, formulasDirty) == (kWide ? 0x45D4 : 0x45C4));
static_assert(offsetof(FilterState, formulaError) == (kWide ? 0x45D8 : 0x45C8));
static_assert(offsetof(FilterState, errorStart) == (kWide ? 0x45E8 : 0x45D8));
static_assert(offsetof(FilterState, errorEnd) == (kWide ? 0x45F8 : 0x45E8));
static_assert(offsetof(FilterState, codeLength) == (kWide ? 0x4608 : 0x45F8));
static_assert(offsetof(FilterState, codeBuffer) == (kWide ? 0x4618 : 0x4608));
static_assert(offsetof(FilterState, paramsRef) == (kWide ? 0x6618 : 0x6608));
static_assert(offsetof(FilterState, buildParamsRef) == (kWide ? 0x6620 : 0x660C));
static_assert(offsetof(FilterState, dialogWindow) == (kWide ? 0x6628 : 0x6610));
static_assert(offsetof(FilterState, newFilterName) == (kWide ? 0x6630 : 0x6614));
static_assert(sizeof(FilterState) == kFilterStateSize);

// The offsets the code templates use (records/state_offsets.h).
static_assert(offsetof(FilterState, pixel) == S_pixel);
static_assert(offsetof(FilterState, x) == S_x);
static_assert(offsetof(FilterState, xmin) == S_xmin);
static_assert(offsetof(FilterState, X) == S_X);
static_assert(offsetof(FilterState, y) == S_y);
static_assert(offsetof(FilterState, ymin) == S_ymin);
static_assert(offsetof(FilterState, Y) == S_Y);
static_assert(offsetof(FilterState, z) == S_z);
static_assert(offsetof(FilterState, zmin) == S_zmin);
static_assert(offsetof(FilterState, Z) == S_Z);
static_assert(offsetof(FilterState, ctl) == S_ctl);
static_assert(offsetof(FilterState, rndNext) == S_rndNext);
static_assert(offsetof(FilterState, rndNextP) == S_rndNextP);
static_assert(offsetof(FilterState, rndTable) == S_rndTable);
static_assert(offsetof(FilterState, mapTable) == S_mapTable);
static_assert(offsetof(FilterState, cosTable) == S_cosTable);
static_assert(offsetof(FilterState, atanTable) == S_atanTable);
static_assert(offsetof(FilterState, magTable) == S_magTable);
static_assert(offsetof(FilterState, cells) == S_cells);
static_assert(offsetof(FilterState, rstSeed) == S_rstSeed);
static_assert(offsetof(FilterState, inputStride) == S_inputStride);
static_assert(offsetof(FilterState, inputPixels) == S_inputPixels);
