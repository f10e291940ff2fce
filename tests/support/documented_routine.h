// Running documented routines in the tests: the bytes of a code buffer,
// copied into code memory of the tests' own and called with the routine's
// own convention.
#pragma once

#include <cstdint>

#include "records/filter_state.h"

#ifndef _WIN64
// Calls a routine with its one argument, keeping the caller's EBX, ESI, EDI
// and EBP whatever the routine does with them. (A 64-bit process runs no
// documented routine: they are 32-bit code.)
extern "C" int32_t CallFormula(const uint8_t* routine, void* argument);
#endif

// A copy of code (length bytes) in executable memory, valid until the next
// call; null when it does not fit or there is no memory.
const uint8_t* ExecutableCopy(const uint8_t* code, int32_t length);

#ifndef _WIN64
// The routine in a code buffer (length bytes), run on state through CallFormula;
// ends the process when it cannot be copied.
int32_t RunDocumented(const uint8_t* code, int32_t length, FilterState* state);
#endif
