// Seeded generators for the differential tests: well-formed and malformed
// formula texts over the whole language, and random evaluation contexts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/filter_state.h"

namespace reference {

// splitmix64: small, fast, and the same sequence on every platform.
struct Random {
    uint64_t state;
};
uint32_t Next32(Random& random);
int32_t Range(Random& random, int32_t low, int32_t high);  // inclusive
bool Chance(Random& random, int32_t percent);

constexpr int32_t kMaxFormulaLength = 1023;

// A well-formed formula of at most maxLength characters.
std::string RandomFormula(Random& random, int32_t maxLength = kMaxFormulaLength);

// A well-formed formula built of costly templates, so that its code comes
// near the 2048-byte buffer or beyond it.
std::string HeavyFormula(Random& random);

// A formula damaged by a few mutations (deleted, inserted or replaced
// characters, unbalanced parentheses, bad numbers, unknown names, a NUL).
std::string MalformedFormula(Random& random, int32_t maxLength = kMaxFormulaLength);

// The input image of a context: height rows at stride, width x planes bytes each.
struct ContextImage {
    int32_t width = 0, height = 0, planes = 0, stride = 0;
    std::vector<uint8_t> bytes;  // (height - 1) x stride + width x planes
};

// Fills the evaluation head of state (pixel, coordinates, sliders, maps,
// tables built or left zero, generator, cells, rstSeed, stride) and the
// image; inputPixels is left for the caller to point at its copy of it.
void RandomContext(Random& random, FilterState* state, ContextImage* image);

// One line per field group, for messages.
std::string DescribeContext(const FilterState& state);

// The text as a C string literal.
std::string QuoteText(const std::string& text);

}  // namespace reference
