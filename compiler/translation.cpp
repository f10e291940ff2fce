// The translation of compiled routines: the recorded templates, one after
// another, in their translation forms (the template's own bytes, or a form
// that cannot trap where the template could), inside a frame of the
// translator's own that keeps every register the caller relies on.
#include "compiler/translation.h"

#include <array>
#include <cstring>
#include <iterator>
#include <string_view>

namespace {

struct TranslationForm {
    uint16_t offset;   // of its bytes in kFormBytes
    uint16_t length;
    int8_t firstPop;   // the register its first instruction pops, when that pop may be left out; else -1
    int8_t lastPush;   // the register its last instruction pushes; else -1
    uint8_t saved;     // the callee-saved registers it uses: 1 EBX, 2 ESI, 4 EBP
};

#include "translation_forms.inc"

enum Form : int32_t {
#define OPER(name, label) Form_##label,
#include "compiler/vocabulary.def"
    FormCount
};
static_assert(FormCount == int32_t(std::size(kForms)), "one translation form per template");

constexpr std::string_view kFormNames[] = {
#define OPER(name, label) name,
#include "compiler/vocabulary.def"
};

struct NameCount {
    std::string_view name;
    int32_t count;
};

constexpr NameCount kFunctions[] = {
#define FUNC(name, count) {name, count},
#include "compiler/vocabulary.def"
};

// Operands each template takes off the operand stack: the parser's own
// pieces by their kind, the templates of names by their argument count.
constexpr int32_t OperandsOf(std::string_view name) {
    for (std::string_view unary : {"!", "~", "negate", ","})
        if (name == unary) return 1;
    if (name == "?") return 3;
    for (std::string_view none : {"error", "prolog", "epilog", "number"})
        if (name == none) return 0;
    for (const NameCount& function : kFunctions)
        if (function.name == name) return function.count;
    return 2;  // the binary operators
}

constexpr std::array<int8_t, FormCount> Operands() {
    std::array<int8_t, FormCount> operands{};
    for (int32_t f = 0; f < FormCount; ++f) operands[size_t(f)] = int8_t(OperandsOf(kFormNames[f]));
    return operands;
}
constexpr std::array<int8_t, FormCount> kOperands = Operands();
static_assert(kOperands[Form_cnv] == 10 && kOperands[Form_choose] == 3 && kOperands[Form_plus] == 2 &&
              kOperands[Form_r] == 0 && kOperands[Form_comma] == 1);

// The template whose code starts at each offset of the stored OPER table, or -1.
constexpr std::array<int8_t, kStoredOperSize> FormsByOffset() {
    std::array<int8_t, kStoredOperSize> forms{};
    for (int8_t& form : forms) form = -1;
    int32_t at = 0;
    for (int32_t f = 0; f < FormCount && kStoredOper[at] != 0; ++f) {
        forms[size_t(at + 10)] = int8_t(f);
        at += 10 + (kStoredOper[at + 8] | kStoredOper[at + 9] << 8);
    }
    return forms;
}
constexpr std::array<int8_t, kStoredOperSize> kFormAt = FormsByOffset();

// No form is more than three times as long as its template, so that the
// translation of any code that fits a code buffer fits kTranslationCapacity.
constexpr bool FormsWithinThreeTimesTheirTemplates() {
    int32_t at = 0;
    for (int32_t f = 0; f < FormCount; ++f) {
        const int32_t length = kStoredOper[at + 8] | kStoredOper[at + 9] << 8;
        if (kForms[f].length > 3 * length) return false;
        at += 10 + length;
    }
    return 3 * kCodeBufferSize + 64 <= kTranslationCapacity;
}
static_assert(FormsWithinThreeTimesTheirTemplates());

int32_t FormAt(uint16_t operOffset) {
    return operOffset < kStoredOperSize ? kFormAt[operOffset] : -1;
}

// The translation as it is written; once it is full, nothing more is.
struct Output {
    uint8_t* at;
    uint8_t* end;
    bool full;
};

void Put(Output* out, const uint8_t* bytes, int32_t count) {
    if (out->full || out->end - out->at < count) {
        out->full = true;
        return;
    }
    std::memcpy(out->at, bytes, size_t(count));
    out->at += count;
}

void Put(Output* out, std::initializer_list<uint8_t> bytes) {
    Put(out, bytes.begin(), int32_t(bytes.size()));
}

void Put32(Output* out, uint32_t value) {
    Put(out, {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)});
}

int32_t Value(const uint8_t* at) {
    int32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

}  // namespace

int32_t IsStoredOperTable(const uint8_t* table) {
    for (int32_t i = 0; i < kStoredOperSize; ++i)
        if (table[i] != kStoredOper[i]) return 0;
    return 1;
}

int32_t TranslateRoutine(const EmittedCode* emitted, const uint8_t* code, uint8_t* out, int32_t capacity) {
    if (!emitted || emitted->count <= 0 || capacity <= 0) return 0;
    Output o{out, out + capacity, false};
    const int32_t first = FormAt(emitted->operOffset[0]);
    if (first == Form_error) {
        Put(&o, {0x31, 0xC0, 0xC3});  // xor eax, eax; ret
        return o.full ? 0 : int32_t(o.at - out);
    }
    if (first != Form_prolog) return 0;
    // push ebx; push esi; push edi; push ebp; mov edi, [esp + 20]
    Put(&o, {0x53, 0x56, 0x57, 0x55, 0x8B, 0x7C, 0x24, 0x14});
    int32_t depth = 0;
    for (int32_t i = 1; i < emitted->count; ++i) {
        const int32_t form = FormAt(emitted->operOffset[i]);
        if (form < 0 || form == Form_prolog || form == Form_error) return 0;
        if (form == Form_epilog) {
            if (depth != 1) return 0;
            Put(&o, {0x58, 0x5D, 0x5F, 0x5E, 0x5B, 0xC3});  // pop eax; pop ebp, edi, esi, ebx; ret
            return o.full ? 0 : int32_t(o.at - out);
        }
        if (form == Form_number) {
            Put(&o, {0x68});  // push imm32
            Put32(&o, uint32_t(Value(code + emitted->codeOffset[i] + 1)));
            ++depth;
            continue;
        }
        if (depth < kOperands[size_t(form)]) return 0;
        depth += (form == Form_comma ? 0 : 1) - kOperands[size_t(form)];
        const TranslationForm& f = kForms[form];
        Put(&o, kFormBytes + f.offset, f.length);
    }
    return 0;  // no "epilog": nothing that could run
}
