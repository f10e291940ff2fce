// The frame of a translated routine of its own (a formula's routine, called
// with the state's address): each instruction set's entry, which keeps the
// registers the forms use and puts the state's address into EDI (RDI).
#pragma once

#include <cstdint>

#include "compiler/x86_32/emit.h"

namespace x86_32 {

// The entry: EDI and the callee-saved registers of `saved` (kSavedBits)
// pushed, in kSavedOrder, the state's address in EDI. The exit pops them in
// the other order, then EDI, and returns; it is the same in both widths.
void PutRoutineEntry(Output* o, uint8_t saved);

}  // namespace x86_32
