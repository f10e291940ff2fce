/*
 * Derives the facts of a template's result from the facts of its operands, one template at a time.
 * FactsAfter picks the rule by form; the helpers above it compute bounds in 64 bits and fall back
 * to kAnyValue when a bound leaves int32_t. Beside the interval, sums and products by a constant
 * carry a linear form of x, X, y and Y. InsideColumns and InsideRows match that form against
 * shapes that stay inside the area. No state is kept between calls.
 */
#include "compiler/value_facts.h"

#include "compiler/form_facts.h"

namespace {

constexpr int64_t kLinearLimit = 1 << 20;  // coefficients kept below this, so that they never wrap

ValueFacts Interval(int64_t low, int64_t high) {
    // A bound outside int32_t means the 32-bit value may wrap, so the whole interval is given up:
    // 0..2147483647 plus 1..1 would reach 2147483648 and gives kAnyValue.
    if (low < INT32_MIN || high > INT32_MAX) return kAnyValue;
    return {int32_t(low), int32_t(high), false, 0, 0, 0, 0, 0};
}

ValueFacts Name(int32_t ofX, int32_t ofXSize, int32_t ofY, int32_t ofYSize, int64_t low, int64_t high) {
    ValueFacts f = Interval(low, high);
    f.linear = true;
    f.ofX = ofX;
    f.ofXSize = ofXSize;
    f.ofY = ofY;
    f.ofYSize = ofYSize;
    return f;
}

bool Small(int64_t coefficient) {
    return coefficient > -kLinearLimit && coefficient < kLinearLimit;
}

// a * sa + b * sb as a linear form, where both are linear and it stays small.
void CombineLinear(ValueFacts* out, const ValueFacts& a, int64_t sa, const ValueFacts& b, int64_t sb) {
    if (!a.linear || !b.linear) return;
    const int64_t x = a.ofX * sa + b.ofX * sb, xs = a.ofXSize * sa + b.ofXSize * sb, y = a.ofY * sa + b.ofY * sb,
                  ys = a.ofYSize * sa + b.ofYSize * sb;
    if (!Small(x) || !Small(xs) || !Small(y) || !Small(ys)) return;
    out->linear = true;
    out->ofX = int32_t(x);
    out->ofXSize = int32_t(xs);
    out->ofY = int32_t(y);
    out->ofYSize = int32_t(ys);
    // The constant may wrap, unlike the coefficients, because the form is only claimed modulo
    // 2^32; unsigned arithmetic keeps that wrapping defined.
    out->constant = int32_t(uint32_t(a.constant) * uint32_t(sa) + uint32_t(b.constant) * uint32_t(sb));
}

ValueFacts Sum(const ValueFacts& a, const ValueFacts& b, int64_t sign) {
    ValueFacts f = sign > 0 ? Interval(int64_t(a.low) + b.low, int64_t(a.high) + b.high)
                            : Interval(int64_t(a.low) - b.high, int64_t(a.high) - b.low);
    // The form survives even where the interval overflowed to kAnyValue, since it holds modulo
    // 2^32. X - 1 - x ends with ofX -1, ofXSize 1 and constant -1, the mirrored column.
    CombineLinear(&f, a, 1, b, sign);
    return f;
}

ValueFacts Product(const ValueFacts& a, const ValueFacts& b) {
    // Either factor may be negative, so the extremes can sit at any corner: -2..3 times -5..4
    // gives 10, -8, -15 and 12, hence -15..12.
    const int64_t p[4] = {int64_t(a.low) * b.low, int64_t(a.low) * b.high, int64_t(a.high) * b.low,
                          int64_t(a.high) * b.high};
    int64_t low = p[0], high = p[0];
    for (int64_t v : p) low = v < low ? v : low, high = v > high ? v : high;
    ValueFacts f = Interval(low, high);
    if (IsConstant(b)) CombineLinear(&f, a, b.low, a, 0);
    else if (IsConstant(a)) CombineLinear(&f, b, a.low, b, 0);
    return f;
}

// a / b truncated toward zero, for b a constant above 0 (monotone in a).
ValueFacts Quotient(const ValueFacts& a, const ValueFacts& b) {
    if (!IsConstant(b) || b.low <= 0) return kAnyValue;
    return Interval(a.low / b.low, a.high / b.low);
}

ValueFacts Union(const ValueFacts& a, const ValueFacts& b) {
    return Interval(a.low < b.low ? a.low : b.low, a.high > b.high ? a.high : b.high);
}

}  // namespace

ValueFacts FactsAfter(int32_t form, const ValueFacts* o, int32_t number, const FactsPlace& place) {
    const int64_t kTop = INT32_MAX;
    if (place.row) {
        switch (form) {
        case Form_c: case Form_r: case Form_g: case Form_b: return Interval(0, 255);  // read from the input row
        case Form_x: return Name(1, 0, 0, 0, 0, kTop - 1);
        case Form_y: return Name(0, 0, 1, 0, 0, kTop - 1);
        case Form_X: return Name(0, 1, 0, 0, 1, kTop);
        case Form_Y: return Name(0, 0, 0, 1, 1, kTop);
        case Form_z: return ConstantFacts(place.plane);
        case Form_Z: return Interval(3, 4);
        case Form_xmin: case Form_ymin: case Form_zmin: return ConstantFacts(0);
        default: break;
        }
    }
    switch (form) {
    case Form_number: return ConstantFacts(number);
    case Form_rmin: return ConstantFacts(0);
    case Form_tmax: return ConstantFacts(1);
    case Form_plus: return Sum(o[0], o[1], 1);
    case Form_minus: return Sum(o[0], o[1], -1);
    case Form_negate: return Sum(ConstantFacts(0), o[0], -1);
    case Form_times: return Product(o[0], o[1]);
    case Form_divide: return Quotient(o[0], o[1]);
    case Form_bit_and:
        // A mask of 0 or more clears the sign bit and bounds the result whatever o[0] is; a
        // smaller o[0] that is never negative bounds it tighter, so 0..100 masked by 255 stays
        // 0..100.
        if (o[1].low >= 0) return Interval(0, o[0].low >= 0 && o[0].high < o[1].high ? o[0].high : o[1].high);
        if (o[0].low >= 0) return Interval(0, o[0].high);
        return kAnyValue;
    case Form_shr:
        if (IsConstant(o[1]) && (o[1].low & 31) != 0 && o[0].low >= 0)
            return Interval(o[0].low >> (o[1].low & 31), o[0].high >> (o[1].low & 31));
        // The shift brings in zeros, so even a negative value ends up bounded: a count of 24
        // leaves 0..255. A count of 0 modulo 32 is kept out because the value could then stay
        // negative.
        if (IsConstant(o[1]) && (o[1].low & 31) != 0) return Interval(0, int64_t(0xFFFFFFFFu >> (o[1].low & 31)));
        return kAnyValue;
    case Form_choose: return Union(o[1], o[2]);
    case Form_min: return Interval(o[0].low < o[1].low ? o[0].low : o[1].low, o[0].high < o[1].high ? o[0].high : o[1].high);
    case Form_max: return Interval(o[0].low > o[1].low ? o[0].low : o[1].low, o[0].high > o[1].high ? o[0].high : o[1].high);
    case Form_not: case Form_and_also: case Form_or_else: case Form_eq: case Form_ne: case Form_lt: case Form_le:
    case Form_gt: case Form_ge:
        return Interval(0, 1);
    default:
        return FactsOf(form).byteResult ? Interval(0, 255) : kAnyValue;
    }
}

// The row loop's x lies in 0..X - 1 and X is at least 1, so x, X - 1 - x,
// X - 1 and 0 are columns; the same for rows.
bool InsideColumns(const ValueFacts& f) {
    // The interval cannot answer this, as X is not a known number here; even the constant 1 is
    // refused, because X may be 1.
    if (!f.linear || f.ofY != 0 || f.ofYSize != 0) return false;
    return (f.ofX == 1 && f.ofXSize == 0 && f.constant == 0) || (f.ofX == -1 && f.ofXSize == 1 && f.constant == -1) ||
           (f.ofX == 0 && f.ofXSize == 1 && f.constant == -1) || (f.ofX == 0 && f.ofXSize == 0 && f.constant == 0);
}

bool InsideRows(const ValueFacts& f) {
    if (!f.linear || f.ofX != 0 || f.ofXSize != 0) return false;
    return (f.ofY == 1 && f.ofYSize == 0 && f.constant == 0) || (f.ofY == -1 && f.ofYSize == 1 && f.constant == -1) ||
           (f.ofY == 0 && f.ofYSize == 1 && f.constant == -1) || (f.ofY == 0 && f.ofYSize == 0 && f.constant == 0);
}
