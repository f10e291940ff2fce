// The parameter record that defines one filter: formulas, slider values,
// texts and the sliders a made filter shows. Stored as resource PARM 16.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t kParmRecordSize = 8296;
constexpr int kSliderCount = 8;
constexpr int kMapCount = 4;
constexpr int kFormulaCount = 4;
constexpr int kTextFieldSize = 256;
constexpr int kFormulaFieldSize = 1024;

struct ParmRecord {
    int32_t recordSize;                              // 0x0000, always 8296
    int32_t isStandalone;                            // 0x0004
    int32_t sliderValue[kSliderCount];               // 0x0008, each 0..255
    int32_t hasDialog;                               // 0x0028
    int32_t reserved[3];                             // 0x002C
    int32_t mapEnabled[kMapCount];                   // 0x0038
    int32_t controlEnabled[kSliderCount];            // 0x0048
    char category[kTextFieldSize];                   // 0x0068
    char title[kTextFieldSize];                      // 0x0168
    char copyright[kTextFieldSize];                  // 0x0268
    char author[kTextFieldSize];                     // 0x0368
    char mapLabel[kMapCount][kTextFieldSize];        // 0x0468
    char controlLabel[kSliderCount][kTextFieldSize]; // 0x0868
    char formula[kFormulaCount][kFormulaFieldSize];  // 0x1068, R, G, B, A
};

static_assert(offsetof(ParmRecord, recordSize) == 0x0000);
static_assert(offsetof(ParmRecord, isStandalone) == 0x0004);
static_assert(offsetof(ParmRecord, sliderValue) == 0x0008);
static_assert(offsetof(ParmRecord, hasDialog) == 0x0028);
static_assert(offsetof(ParmRecord, reserved) == 0x002C);
static_assert(offsetof(ParmRecord, mapEnabled) == 0x0038);
static_assert(offsetof(ParmRecord, controlEnabled) == 0x0048);
static_assert(offsetof(ParmRecord, category) == 0x0068);
static_assert(offsetof(ParmRecord, title) == 0x0168);
static_assert(offsetof(ParmRecord, copyright) == 0x0268);
static_assert(offsetof(ParmRecord, author) == 0x0368);
static_assert(offsetof(ParmRecord, mapLabel) == 0x0468);
static_assert(offsetof(ParmRecord, controlLabel) == 0x0868);
static_assert(offsetof(ParmRecord, formula) == 0x1068);
static_assert(sizeof(ParmRecord) == kParmRecordSize);
