// The OPER table the module carries, as the build generated it: the offsets
// the compiler records (compiler/translation.h) name its templates.
#pragma once

#include <cstdint>

#include "compiler/form_facts.h"
#include "compiler/tables.h"
#include "stored_oper.inc"

// The length of a template's code in the stored table.
constexpr int32_t StoredTemplateLength(int32_t form) {
    int32_t at = 0;
    for (int32_t f = 0;; ++f) {
        const int32_t length = kStoredOper[at + kTableNameSize] | kStoredOper[at + kTableNameSize + 1] << 8;
        if (f == form) return length;
        at += kOperHeaderSize + length;
    }
}

// The template whose code starts at this offset of the stored table, or Form_none.
int32_t FormAt(uint16_t operOffset);
