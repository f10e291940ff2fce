/*
 * Maps an offset in the stored OPER table back to its template through an array built at compile
 * time, and tells whether another table matches the stored one byte for byte.
 */
#include "compiler/stored_oper.h"

#include <array>

#include "compiler/translation.h"

namespace {

// The template whose code starts at each offset of the stored OPER table, or Form_none.
constexpr std::array<int8_t, kStoredOperSize> FormsByOffset() {
    std::array<int8_t, kStoredOperSize> forms{};
    for (int8_t& form : forms) form = Form_none;
    int32_t at = 0;
    for (int32_t f = 0; f < FormCount && kStoredOper[at] != 0; ++f) {
        // Keyed by where the code begins, past the header, as Record notes it: form 0 lands at
        // kOperHeaderSize.
        forms[size_t(at + kOperHeaderSize)] = int8_t(f);
        at += kOperHeaderSize + StoredTemplateLength(f);
    }
    return forms;
}
constexpr std::array<int8_t, kStoredOperSize> kFormAt = FormsByOffset();

}  // namespace

int32_t FormAt(uint16_t operOffset) {
    return operOffset < kStoredOperSize ? int32_t(kFormAt[operOffset]) : int32_t(Form_none);
}

// Reads up to kStoredOperSize bytes of the table, stopping at the first difference.
int32_t IsStoredOperTable(const uint8_t* table) {
    for (int32_t i = 0; i < kStoredOperSize; ++i)
        if (table[i] != kStoredOper[i]) return 0;
    return 1;
}
