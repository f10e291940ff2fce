// The routines the pixel loop runs: translations of the code buffers, in code
// memory of their own, each tied to the code it translates.
#pragma once

#include <cstdint>

#include "engine/filter_state.h"

// A translated routine: __cdecl, keeps EBX, ESI, EDI and EBP.
using FormulaRoutine = int32_t (*)(FilterState* state);

// Room for one plane's translation.
constexpr int32_t kRoutineCapacity = 4 * kCodeBufferSize;

// One plane's translation for InstallRoutines.
struct RoutineCode {
    const uint8_t* bytes;
    int32_t length;  // 0: the plane has no routine; -1: it keeps the one it has
};

// Installs the translations of the four planes, for the code buffers of state
// as they are now: the code memory is writable (not executable) while it is
// written, then execute-and-read and flushed. Returns kCodeMemoryDone, or the
// CodeMemoryResult of the call that failed; then no plane has a routine.
int32_t InstallRoutines(const FilterState* state, const RoutineCode code[kFormulaCount]);

// The routine of a plane (0..3) while state's code buffer still holds the code
// it was translated from; else null: the buffer holds no routine to run.
FormulaRoutine RoutineOf(const FilterState* state, int32_t plane);

// The code memory of the routines and its size, for the tests of its protection.
const uint8_t* RoutineMemory(int32_t* size);
