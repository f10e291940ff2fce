// What the compiler saw of each routine it left in a code buffer, for the
// pixel loop's choice between one thread and several.
#pragma once

#include <cstdint>

// What a routine does besides computing its value from the pixel, its
// position and the tables.
struct RoutineTraits {
    int32_t randomDraws;  // draws of the generator per call: its "rnd" templates
    int32_t keepsState;   // 1: "put", "get" or "rst", which carry values from pixel to pixel
};

// Called by the compiler after it wrote length bytes of routine into code
// buffer `formula` (0..3).
void RecordRoutineTraits(int32_t formula, const uint8_t* code, int32_t length, const RoutineTraits& traits);
// The traits of the routine that `buffer` holds for formula; false when it
// does not hold the bytes last recorded for that formula (a routine written
// by other means, or none at all).
bool RoutineTraitsOf(int32_t formula, const uint8_t* buffer, RoutineTraits* traits);
