// The 64-bit routine's entry, under the Win64 convention: the state arrives
// in RCX; RBX, RBP, RDI and RSI are kept by the callee, as in 32 bits. No
// form calls out, so the routine needs no shadow space and no alignment.
#include "compiler/x86_32/routine_frame.h"

#include "compiler/x86_32/forms.h"
#include "compiler/x86_64/emit.h"

namespace x86_32 {

void PutRoutineEntry(Output* o, uint8_t saved) {
    x86_64::Push(o, x86_64::kRdi);
    for (int32_t k = 0; k < 3; ++k)
        if (saved & kSavedBits[k]) x86_64::Push(o, kSavedOrder[k]);
    x86_64::Mov64(o, x86_64::kRdi, x86_64::kRcx);  // the state argument
}

}  // namespace x86_32
