// The routines the pixel loop runs: translations of the code buffers, in code
// memory of their own, each tied to the code it translates.
#pragma once

#include <cstdint>

#include "records/filter_state.h"

// A translated routine: __cdecl, keeps EBX, ESI, EDI and EBP.
using FormulaRoutine = int32_t (*)(FilterState* state);

// A row routine: for every pixel of a row of width pixels of `planes`
// interleaved bytes, each plane's routine in plane order, its value
// saturated into the output byte. __cdecl, keeps EBX, ESI, EDI and EBP.
using RowRoutine = void (*)(FilterState* state, const uint8_t* in, uint8_t* out, int32_t width);

// Room for one plane's translation.
constexpr int32_t kRoutineCapacity = 4 * kCodeBufferSize;
// Room for a row routine of 3 or 4 planes: their bodies and the loop around them.
constexpr int32_t kRowRoutineCapacity = kFormulaCount * kRoutineCapacity + 256;
// The row routines kept: one for 3 planes and one for 4.
constexpr int32_t kRowPlanesFirst = 3, kRowRoutineCount = 2;

// One plane's translation for InstallRoutines.
struct RoutineCode {
    const uint8_t* bytes;
    int32_t length;  // 0: the plane has no routine; -1: it keeps the one it has
};

// Installs the translations of the four planes, for the code buffers of state
// as they are now, and the row routines of 3 and 4 planes (rows may be null:
// none; a length of 0: none), which run the routines the planes get here:
// the code memory is writable (not executable) while it is written, then
// execute-and-read and flushed. Returns kCodeMemoryDone, or the
// CodeMemoryResult of the call that failed; then no plane has a routine.
int32_t InstallRoutines(const FilterState* state, const RoutineCode code[kFormulaCount],
                        const RoutineCode* rows = nullptr);

// The routine of a plane (0..3) while state's code buffer still holds the code
// it was translated from; else null: the buffer holds no routine to run.
FormulaRoutine RoutineOf(const FilterState* state, int32_t plane);

// The row routine of 3 or 4 planes while every one of those planes has the
// routine installed with it (RoutineOf); else null.
RowRoutine RowRoutineOf(const FilterState* state, int32_t planes);

