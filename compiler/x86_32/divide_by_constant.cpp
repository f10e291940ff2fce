#include "compiler/x86_32/divide_by_constant.h"

namespace x86_32 {

namespace {

// Signed division by a constant d with 2 <= |d| < 2^31, not a power of two,
// as a multiply and shifts (the magic number and shift of the classic
// derivation): q = mulhi(n, magic) (+ n or - n), >> shift, + 1 if negative.
struct Magic {
    int32_t multiplier;
    int32_t shift;
};

Magic MagicOf(int32_t d) {
    const uint32_t two31 = 0x80000000u;
    const uint32_t ad = d < 0 ? 0u - uint32_t(d) : uint32_t(d);
    const uint32_t t = two31 + (uint32_t(d) >> 31);
    const uint32_t anc = t - 1 - t % ad;
    int32_t p = 31;
    uint32_t q1 = two31 / anc, r1 = two31 - q1 * anc;
    uint32_t q2 = two31 / ad, r2 = two31 - q2 * ad;
    uint32_t delta;
    do {
        ++p;
        q1 *= 2;
        r1 *= 2;
        if (r1 >= anc) ++q1, r1 -= anc;
        q2 *= 2;
        r2 *= 2;
        if (r2 >= ad) ++q2, r2 -= ad;
        delta = ad - r2;
    } while (q1 < delta || (q1 == delta && r1 == 0));
    const int32_t multiplier = int32_t(q2 + 1);
    return {d < 0 ? int32_t(0u - uint32_t(multiplier)) : multiplier, p - 32};
}

}  // namespace

int32_t PowerOfTwo(uint32_t magnitude) {
    if (magnitude < 2 || (magnitude & (magnitude - 1)) != 0) return -1;
    int32_t n = 0;
    while ((1u << n) != magnitude) ++n;
    return n;
}

void QuotientByConstant(Output* o, int32_t d, bool nonNegative) {
    const uint32_t magnitude = d < 0 ? 0u - uint32_t(d) : uint32_t(d);
    if (d == 0) {
        Zero(o, kEax);
        return;
    }
    Mov(o, kEax, kEcx);
    if (magnitude == 1) {
        if (d < 0) Neg(o, kEax);
        return;
    }
    const int32_t n = PowerOfTwo(magnitude);
    if (n > 0 && nonNegative && d > 0) {
        ShiftImm(o, Shift::shr, kEax, n);
        return;
    }
    if (n > 0) {
        // Rounds toward zero: a negative dividend gets 2^n - 1 added first.
        Cdq(o);
        AluImm(o, Alu::bit_and, kEdx, int32_t(magnitude - 1));
        AluReg(o, Alu::add, kEax, kEdx);
        ShiftImm(o, Shift::sar, kEax, n);
        if (d < 0) Neg(o, kEax);
        return;
    }
    const Magic m = MagicOf(d);
    MovImm(o, kEax, m.multiplier);
    ImulWide(o, kEcx);  // edx := the high half of n * multiplier
    if (d > 0 && m.multiplier < 0) AluReg(o, Alu::add, kEdx, kEcx);
    if (d < 0 && m.multiplier > 0) AluReg(o, Alu::sub, kEdx, kEcx);
    if (m.shift > 0) ShiftImm(o, Shift::sar, kEdx, m.shift);
    Mov(o, kEax, kEdx);
    if (nonNegative && d > 0) return;  // a quotient of 0 or more needs no step toward zero
    ShiftImm(o, Shift::shr, kEax, 31);
    AluReg(o, Alu::add, kEax, kEdx);
}

}  // namespace x86_32
