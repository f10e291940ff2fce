// The formula compiler's public face: compile one formula, or all four of the
// working parameter record into the filter state.
#pragma once

#include <cstdint>

#include "engine/routine_traits.h"

// Compiles text[start..end) into code (capacity bytes). Returns 0 on success,
// 1 on failure; on return start/end hold the span to select and capacity the
// number of code bytes written (all three unchanged when the tables are
// unavailable).
int32_t CompileFormula(const char* text, int32_t* start, int32_t* end, uint8_t* code,
                       int32_t* capacity);
// The same, and with traits non-null, what the routine written does besides
// computing its value; *written is 0 when nothing was written (no tables).
int32_t CompileFormula(const char* text, int32_t* start, int32_t* end, uint8_t* code, int32_t* capacity,
                       RoutineTraits* traits, int32_t* written);

// Compiles formula[0..3] of currentParams into currentState's code buffers,
// error flags, spans and code lengths, and records the routines' traits;
// clears formulasDirty.
void CompileAll();
