// The translation of a compiled routine: what the routine in a code buffer
// computes, as machine code of its own, to run from memory that is never
// writable and executable at once. The code buffer keeps the documented
// routine as data; the translation is what the pixel loop calls.
#pragma once

#include <cstdint>

#include "engine/filter_state.h"
#include "engine/routines.h"

// What the compiler appended to a code buffer, template by template: where
// each template's bytes lie in the OPER table and where they were copied to.
struct EmittedCode {
    int32_t count;                          // templates recorded; -1: nothing compiled
    uint16_t operOffset[kCodeBufferSize];   // offset of the template's code in OPER
    uint16_t codeOffset[kCodeBufferSize];   // offset of its copy in the code buffer
};

// Room for the translation of any routine a code buffer can hold: no form is
// more than three times as long as its template.
constexpr int32_t kTranslationCapacity = kRoutineCapacity;

// 1 when the OPER table the compiler loaded is the one the translator was
// built with, so that the recorded offsets name its templates.
int32_t IsStoredOperTable(const uint8_t* table);

// Writes into out the translation of the routine whose templates `emitted`
// recorded in `code`: an int32_t __cdecl function of the FilterState address
// that keeps EBX, ESI, EDI and EBP. Returns its length, or 0 when the code
// holds no routine (the plane then has nothing to run).
int32_t TranslateRoutine(const EmittedCode* emitted, const uint8_t* code, uint8_t* out, int32_t capacity);
