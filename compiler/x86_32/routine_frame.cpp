// The 32-bit routine's entry: __cdecl, the state on the stack above the return address.
#include "compiler/x86_32/routine_frame.h"

#include "compiler/x86_32/forms.h"

namespace x86_32 {

void PutRoutineEntry(Output* o, uint8_t saved) {
    int32_t pushes = 1;
    Push(o, kEdi);
    for (int32_t k = 0; k < 3; ++k)
        if (saved & kSavedBits[k]) Push(o, kSavedOrder[k]), ++pushes;
    Load(o, kEdi, {kEsp, 4 + 4 * pushes});  // the state argument
}

}  // namespace x86_32
