// The 32-bit translation forms of the templates, as the build cut them out of
// compiler/templates/ (the template's own bytes, or its x_ block), with the
// facts the generator found in their code.
#pragma once

#include <cstdint>
#include <iterator>

#include "compiler/form_facts.h"
#include "compiler/stored_oper.h"
#include "compiler/translation.h"
#include "compiler/x86_32/emit.h"

namespace x86_32 {

struct TranslationForm {
    uint16_t offset;   // of its bytes in kFormBytes
    uint16_t length;
    int8_t firstPop;   // the register its first instruction pops, when that pop may be left out; else -1
    int8_t lastPush;   // the register its last instruction pushes; else -1
    uint8_t saved;     // the callee-saved registers it uses: kSavedEbx, kSavedEsi, kSavedEbp
};

// The 64-bit module runs the 64-bit forms (compiler/x86_64/): the same facts,
// other bytes for the templates whose 32-bit forms mean something else there.
#ifdef _WIN64
#include "forms_x86_64.inc"
#else
#include "forms_x86_32.inc"
#endif

constexpr uint8_t kSavedEbx = 1, kSavedEsi = 2, kSavedEbp = 4;
// The callee-saved registers a form may use, in the order the frames push them.
constexpr int32_t kSavedOrder[] = {kEbx, kEsi, kEbp};
constexpr uint8_t kSavedBits[] = {kSavedEbx, kSavedEsi, kSavedEbp};

static_assert(std::size(kForms) == size_t(FormCount), "one translation form per template");

// No form is more than three times as long as its template, so that the
// translation of any code that fits a code buffer fits kTranslationCapacity.
constexpr bool FormsWithinThreeTimesTheirTemplates() {
    for (int32_t f = 0; f < FormCount; ++f)
        if (kForms[f].length > 3 * StoredTemplateLength(f)) return false;
    return 3 * kCodeBufferSize + 64 <= kTranslationCapacity;
}
static_assert(FormsWithinThreeTimesTheirTemplates());

// Which callee-saved registers the forms of a recorded routine use.
uint8_t SavedRegisters(const EmittedCode* emitted);

}  // namespace x86_32
