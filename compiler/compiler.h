// The formula compiler's public face: compile one formula, or all four of the
// working parameter record into the filter state.
#pragma once

#include <cstdint>

// Compiles text[start..end) into code (capacity bytes). Returns 0 on success,
// 1 on failure; on return start/end hold the span to select and capacity the
// number of code bytes written (all three unchanged when the tables are
// unavailable).
int32_t CompileFormula(const char* text, int32_t* start, int32_t* end, uint8_t* code,
                       int32_t* capacity);

// Compiles formula[0..3] of currentParams into currentState's code buffers,
// error flags, spans and code lengths; clears formulasDirty.
void CompileAll();
