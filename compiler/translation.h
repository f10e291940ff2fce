// The translation of a compiled routine: what the routine in a code buffer
// computes, as machine code of its own, to run from memory that is never
// writable and executable at once. The code buffer keeps the documented
// routine as data; the translation is what the pixel loop calls.
#pragma once

#include <cstdint>

#include "records/filter_state.h"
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

// A row routine (engine/routines.h) runs the bodies of all planes, one after
// another, for every pixel of a row. Its loop keeps the input cursor, x and
// the distance from input to output in the callee-saved registers that no
// plane's templates use; what finds no register lives on the routine's
// stack, or for x in the field x itself.
//
// Planes whose routines begin alike can share the values of that beginning:
// plane 0's body leaves them in registers that no form uses, and the bodies
// of the planes in sharedPlanes start from them instead of computing them
// again. Only a beginning that reads nothing of the plane (no "c", "z" or
// "cnv") and changes no state ("rnd", "put") is shared.
struct RowLayout {
    int8_t input;   // register of the input cursor (the pixel's first byte), or -1
    int8_t column;  // register of x, or -1
    int8_t delta;   // register of output minus input, or -1
    int8_t keep[3] = {-1, -1, -1};  // registers free for shared values, or -1
    int8_t sharedValues = 0;        // the operand-stack values the shared beginning leaves
    uint8_t sharedPlanes = 0;       // bit p: plane p takes them from plane 0
    int16_t sharedTemplates = 0;    // templates of the shared beginning, "prolog" included
    bool convolutionSteps = false;  // plane 0's constant "cnv" keeps its steps to the neighbours for the others
};

// The layout for the routines of these planes; a null entry has no part.
RowLayout PlanRowLayout(const EmittedCode* const emitted[kFormulaCount]);

// Fills in what the planes of the layout share, from their records and code
// buffers (null: no part); the layout's keep registers bound the values.
void PlanSharedValues(RowLayout* layout, const EmittedCode* const emitted[kFormulaCount],
                      const uint8_t* const code[kFormulaCount]);

// What a plane's body reads of the state besides what the row routine
// gives it directly: the loop fills these fields only for bodies that need them.
constexpr uint8_t kBodyReadsPixel = 1, kBodyReadsX = 2, kBodyReadsZ = 4;

// One plane's part of a row routine: the routine of `emitted`, with z the
// plane number and c, r, g, b read from the input, its value saturated and
// stored into the output byte of the plane. Writes the body into out and
// returns its length, or 0 when the routine cannot run inside a row ("rst",
// whose reseeding the loop does between routines, or no routine at all).
// *reads: the kBodyReads bits.
int32_t TranslateRowBody(const EmittedCode* emitted, const uint8_t* code, const RowLayout& layout, int32_t plane,
                         uint8_t* out, int32_t capacity, uint8_t* reads);

struct RowBody {
    const uint8_t* bytes;
    int32_t length;
    uint8_t reads;
};

// The row routine of `planes` (3 or 4) planes around their bodies, in plane
// order. Returns its length, or 0 when it does not fit.
int32_t AssembleRowRoutine(const RowLayout& layout, int32_t planes, const RowBody* bodies, uint8_t* out,
                           int32_t capacity);
