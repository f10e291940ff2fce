/*
 * ORs the register masks of a recorded routine's forms, from template 1 on, for the frame's
 * pushes.
 */
#include "compiler/x86_32/forms.h"

namespace x86_32 {

uint8_t SavedRegisters(const EmittedCode* emitted) {
    uint8_t saved = 0;
    for (int32_t i = 1; i < emitted->count; ++i) {
        const int32_t form = FormAt(emitted->operOffset[i]);
        if (form >= 0) saved |= kForms[form].saved;
    }
    return saved;
}

}  // namespace x86_32
