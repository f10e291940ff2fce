// What a translator knows of the values on a routine's operand stack, whatever
// instruction set it writes: the interval each value lies in, and where it is
// a linear form of the row loop's x and y and the area's X and Y, that form.
// The facts follow the formula's meaning, not its code, so that every
// translation form can rely on them; a fact is only ever one that holds for
// every input.
#pragma once

#include <cstdint>

struct ValueFacts {
    int32_t low, high;  // the value lies in low..high
    // value == x * ofX + X * ofXSize + y * ofY + Y * ofYSize + constant,
    // modulo 2^32, where `linear` is set.
    bool linear;
    int32_t ofX, ofXSize, ofY, ofYSize;
    int32_t constant;
};

// Where a value comes from, for the facts of the names: a row body runs in a
// row loop over an area whose origin is 0, with x inside 0..X - 1, y inside
// 0..Y - 1, z its plane and 3 or 4 planes; a routine of its own knows none of
// that.
struct FactsPlace {
    bool row;
    int32_t plane;
};

constexpr ValueFacts kAnyValue{INT32_MIN, INT32_MAX, false, 0, 0, 0, 0, 0};

constexpr ValueFacts ConstantFacts(int32_t value) {
    return {value, value, true, 0, 0, 0, 0, value};
}

constexpr bool IsConstant(const ValueFacts& f) {
    return f.low == f.high;
}

constexpr bool IsByte(const ValueFacts& f) {
    return f.low >= 0 && f.high <= 255;
}

// The facts of the value that template `form` leaves, from the facts of its
// operands (deepest first); `number` is a "number" template's value.
ValueFacts FactsAfter(int32_t form, const ValueFacts* operands, int32_t number, const FactsPlace& place);

// In a row body: the value is a column (0 <= value < X) or a row (0 <= value
// < Y) of the area for every x and y of the loop, so that reading the input
// there needs no clamp.
bool InsideColumns(const ValueFacts& f);
bool InsideRows(const ValueFacts& f);
