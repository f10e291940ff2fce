// The facts of every code template that a translator relies on, whatever
// instruction set it writes: compiler/form_facts.def as a table, indexed by
// the template's place in the OPER table, and held against the vocabulary.
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

#include "compiler/translation.h"

enum Form : int32_t {
    Form_none = -1,
#define OPER(name, label) Form_##label,
#include "compiler/vocabulary.def"
    FormCount
};

// What a binary operator becomes with a constant right operand.
enum class ConstantOp : uint8_t {
    none, add, sub, bit_and, bit_or, bit_xor, mul, shl, shr, div, mod,
    set_eq, set_ne, set_lt, set_le, set_gt, set_ge,  // compare, then the condition's truth as 0 or 1
};

struct FormFacts {
    int8_t operands;      // values taken off the operand stack
    int8_t values;        // values left there
    bool byteResult;      // the value lies in 0..255
    uint8_t reads;        // kBodyReads bits
    int8_t mirror;        // the form with its operands swapped, or Form_none
    ConstantOp constant;  // its form with a constant right operand
};

namespace form_facts {
constexpr bool result_any = false, result_byte = true;
constexpr uint8_t reads_none = 0, reads_pixel = kBodyReadsPixel, reads_x = kBodyReadsX, reads_z = kBodyReadsZ,
                  reads_pixel_z = kBodyReadsPixel | kBodyReadsZ,
                  reads_all = kBodyReadsPixel | kBodyReadsX | kBodyReadsZ;

constexpr std::string_view kFactLabels[] = {
#define FORM(label, operands, values, result, reads, mirror, constant) #label,
#include "compiler/form_facts.def"
};
constexpr std::string_view kOperLabels[] = {
#define OPER(name, label) #label,
#include "compiler/vocabulary.def"
};
constexpr std::string_view kOperNames[] = {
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
}  // namespace form_facts

constexpr FormFacts kFormFacts[] = {
#define FORM(label, operands, values, result, reads, mirror, constant)                                \
    {operands, values, form_facts::result_##result, form_facts::reads_##reads, Form_##mirror, \
     ConstantOp::constant},
#include "compiler/form_facts.def"
};

constexpr const FormFacts& FactsOf(int32_t form) {
    return kFormFacts[form];
}

namespace form_facts {
// One row per template, in the vocabulary's order.
constexpr bool RowsFollowTheVocabulary() {
    if (std::size(kFactLabels) != std::size(kOperLabels)) return false;
    for (size_t f = 0; f < std::size(kOperLabels); ++f)
        if (kFactLabels[f] != kOperLabels[f]) return false;
    return true;
}

// A function's template takes the arguments the FUNC table gives it.
constexpr bool OperandsMatchTheFunctions() {
    for (const NameCount& function : kFunctions) {
        size_t f = 0;
        while (f < std::size(kOperNames) && kOperNames[f] != function.name) ++f;
        if (f == std::size(kOperNames) || kFormFacts[f].operands != function.count) return false;
    }
    return true;
}

// A mirror is a binary operator with a constant form whose own mirror is
// the form it mirrors; a constant form belongs to a binary operator.
constexpr bool MirrorsAndConstantsAreBinary() {
    for (int32_t f = 0; f < FormCount; ++f) {
        const FormFacts& facts = kFormFacts[f];
        if (facts.constant != ConstantOp::none && (facts.operands != 2 || facts.values != 1)) return false;
        if (facts.mirror == Form_none) continue;
        const FormFacts& mirrored = kFormFacts[facts.mirror];
        if (facts.constant == ConstantOp::none || mirrored.constant == ConstantOp::none || mirrored.mirror != f)
            return false;
    }
    return true;
}
}  // namespace form_facts

static_assert(std::size(kFormFacts) == size_t(FormCount));
static_assert(form_facts::RowsFollowTheVocabulary(), "compiler/form_facts.def: one row per OPER row, in its order");
static_assert(form_facts::OperandsMatchTheFunctions(), "compiler/form_facts.def: operands differ from a FUNC count");
static_assert(form_facts::MirrorsAndConstantsAreBinary(), "compiler/form_facts.def: a mirror or constant form is wrong");
static_assert(kFormFacts[Form_cnv].operands == 10 && kFormFacts[Form_choose].operands == 3 &&
              kFormFacts[Form_plus].operands == 2 && kFormFacts[Form_r].operands == 0 &&
              kFormFacts[Form_comma].operands == 1 && kFormFacts[Form_comma].values == 0);
