// The formula compiler's public face: compile one formula, or all four of the
// working parameter record into the filter state.
#pragma once

#include <cstdint>

#include "records/filter_state.h"
#include "engine/routine_traits.h"

// Compiles text[start..end) into code (capacity bytes). Returns 0 on success,
// 1 on failure; on return start/end hold the span to select and capacity the
// number of code bytes written (all three unchanged when the tables are
// unavailable).
// The tables are those of tablesModule (a module handle, the module's own
// moduleInstance or one loaded as a data file), copied at the start of the
// compilation and released at its end.
int32_t CompileFormula(void* tablesModule, const char* text, int32_t* start, int32_t* end, uint8_t* code,
                       int32_t* capacity);
struct EmittedCode;

// CompileFormula, recording the templates it emits for their translation
// (compiler/translation.h): emitted->count is -1 when the tables could not be
// obtained, so that nothing was compiled. With traits non-null, also what the
// routine does besides computing its value.
int32_t CompileAndRecord(void* tablesModule, const char* text, int32_t* start, int32_t* end, uint8_t* code,
                         int32_t* capacity, EmittedCode* emitted, RoutineTraits* traits = nullptr);

// Translates the routines that the four records describe in state's code
// buffers (a record with count -1: that plane keeps the routine it has) and
// the row routines of 3 and 4 planes, and installs them for the pixel loop.
// Returns kCodeMemoryDone or what the code memory refused (platform/platform.h).
int32_t InstallTranslations(const FilterState* state, const EmittedCode* const emitted[kFormulaCount]);

// Compiles formula[0..3] of currentParams with the module's own tables into currentState's code buffers,
// error flags, spans and code lengths, records the routines' traits and
// installs their translations for the pixel loop; clears formulasDirty.
void CompileAll();
