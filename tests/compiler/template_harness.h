// Test support: builds routines from the OPER templates carried in the test executable's own
// resources (link $<TARGET_OBJECTS:corvella_table_resources>) and runs them on a FilterState.
//
//   FilterState* state = HarnessState();
//   int32_t depth = 0;
//   int32_t q = Evaluate(state, {7, 0, "/"}, &depth);    // prolog, number 7, number 0, /
//   // q == 0, depth == 1: the pieces left exactly one value
//
//   BuildRoutine(state, 1, {"prolog", "x", "sqr", "epilog"});  // build once ...
//   state->x = 99; int32_t r = CallRoutine(state, 1);          // ... run many times
#pragma once

#include <cstdint>
#include <vector>

#include "records/filter_state.h"

// One piece of a routine: a template by name, or a value pushed by "number" and its 4 bytes.
struct Piece {
    Piece(const char* templateName) : name(templateName), value(0) {}
    Piece(int32_t pushed) : name(nullptr), value(pushed) {}
    const char* name;
    int32_t value;
};

// The OPER table in this executable's resources, or nullptr.
const uint8_t* OperTable();

// The bytes of a template and their count; nullptr (length 0) for a name not in the table.
const uint8_t* TemplateCode(const char* name, int32_t* length);

// The process's one FilterState: from NewPtr, zero-filled. Routines written into its code
// buffers run from copies in code memory of the harness.
FilterState* HarnessState();

// Zero-fills the state up to the code buffers (the evaluation context and the dialog fields).
void ResetState(FilterState* state);

// Writes exactly the pieces into codeBuffer[slot] (0..3) and a copy of them into code memory.
// Returns the code length, or -1 for an unknown template name or code that does not fit.
int32_t BuildRoutine(FilterState* state, int32_t slot, const std::vector<Piece>& pieces);

// Calls the routine in codeBuffer[slot] with the state as its argument; EBX is saved around it.
int32_t CallRoutine(FilterState* state, int32_t slot);

// After CallRoutine: whether EBP, ESI and EDI came back with the values they had at the call.
bool CalleeRegistersKept();

// Runs "prolog", the pieces and then, in place of "epilog", an end that records the stack:
// returns the value on top of the operand stack and stores in *depth how many values the pieces
// left there (1 for a well-formed expression). Uses codeBuffer[3]. Returns 0 and sets depth to
// -1000 when the routine cannot be built.
int32_t Evaluate(FilterState* state, const std::vector<Piece>& pieces, int32_t* depth = nullptr);

// "prolog", the pieces and "epilog", recorded as the compiler records them, translated as the
// module translates compiled routines, and run: the value the translation returns. *translated
// is false when there was no translation to run (the value is then 0).
int32_t EvaluateTranslated(FilterState* state, const std::vector<Piece>& pieces, bool* translated);
