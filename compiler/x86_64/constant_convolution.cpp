// The 64-bit "cnv" with ten constant operands in a row body: the 32-bit
// straight-line code's computation in registers a Win64 callee may change
// (RAX, RCX, RDX, R8 to R11), with 64-bit steps through the image: the
// cursor in R9, the steps left and right in R10 and R11, the vertical step
// in RDX (sign-extended, for an image stored bottom up), the sum in R8D.
#include "compiler/x86_32/constant_convolution.h"

#include "compiler/x86_32/divide_by_constant.h"
#include "compiler/x86_32/row_routine.h"
#include "compiler/x86_64/emit.h"
#include "records/state_offsets.h"

namespace x86_32 {

namespace {

using namespace x86_64;

constexpr int32_t kCursor = kR9, kLeft = kR10, kRight = kR11, kSum = kR8;

// R8D += the neighbour at base + step (no step: -1) in the plane, weighed as the tap says.
void WeighNeighbour(Output* o, int32_t base, int32_t step, int32_t plane, const Tap& tap) {
    if (tap.how == Weigh::skip) return;
    x86_64::LoadByte(o, kRax, base, step, int8_t(plane));
    switch (tap.how) {
    case Weigh::subtract:
        Sub32(o, kSum, kRax);
        return;
    case Weigh::addScaled:  // lea r8d, [r8 + rax * weight]
        Put(o, {0x45, 0x8D, ModRM(0, kSum, 4), uint8_t(tap.shift << 6 | kRax << 3 | (kSum & 7))});
        return;
    case Weigh::addShifted:
        ShiftImm(o, Shift::shl, kRax, tap.shift);
        break;
    case Weigh::addProduct:
        ImulImm(o, kRax, kRax, tap.weight);
        break;
    case Weigh::skip:
    case Weigh::add:
        break;
    }
    Add32(o, kSum, kRax);
}

// reg := `size` (the field at offset `size`) when the comparison just made
// carried, else 0: the step to a neighbour inside the area.
void StepIfCarry(Output* o, int32_t reg, int8_t size) {
    Sbb32(o, reg, reg);
    LoadOp32(o, 0x23, reg, kRdi, size);  // and reg, [rdi + size]
}

// RDX := the stride where the row above (below) is inside, else 0, sign-extended.
void VerticalStep(Output* o, bool below) {
    Load(o, kRax, {kRdi, S_y});
    if (below) {
        Inc(o, kRax);
        AluLoad(o, Alu::cmp, kRax, {kRdi, S_Y});
    } else {
        Neg(o, kRax);
    }
    Sbb32(o, kRdx, kRdx);
    AluLoad(o, Alu::bit_and, kRdx, {kRdi, S_inputStride});
    SignExtend(o, kRdx, kRdx);
}

// The steps kept for all planes of a pixel (RowLayout::convolutionSteps): left
// and right in RBX and RSI, the neighbours' rows above and below at R12 and
// RBP, registers that no form of such a row uses; plane 0 works them out.
constexpr int32_t kKeptLeft = kRbx, kKeptRight = kRsi, kAbove = kR12, kBelow = kRbp;

void KeptSteps(Output* o, int32_t plane, const ConvolutionPlan& plan) {
    if (plane == 0) {
        Load(o, kRax, {kRdi, S_x});
        Neg(o, kRax);
        StepIfCarry(o, kKeptLeft, S_Z);
        Neg64(o, kKeptLeft);
        Load(o, kRax, {kRdi, S_x});
        Inc(o, kRax);
        AluLoad(o, Alu::cmp, kRax, {kRdi, S_X});
        StepIfCarry(o, kKeptRight, S_Z);
        VerticalStep(o, false);
        Mov64(o, kAbove, kR13);
        Sub64(o, kAbove, kRdx);
        VerticalStep(o, true);
        Mov64(o, kBelow, kR13);
        Add64(o, kBelow, kRdx);
    }
    Zero32(o, kSum);
    const int32_t rows[3] = {kAbove, kR13, kBelow};  // R13: the loop's input cursor, the pixel itself
    const int32_t steps[3] = {kKeptLeft, -1, kKeptRight};
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 0; j < 3; ++j) WeighNeighbour(o, rows[i], steps[j], plane, plan.taps[i][j]);
    Mov32(o, kRcx, kSum);
    QuotientByConstant(o, plan.divisor, plan.sumNonNegative);
}

}  // namespace

void ConstantConvolution(Output* o, const RowLayout& row, int32_t stackDepth, int32_t plane,
                         const int32_t weights[10]) {
    const ConvolutionPlan plan = PlanConvolution(weights);
    if (row.convolutionSteps) {
        KeptSteps(o, plane, plan);
        return;
    }
    LoadInputCursor(o, row, stackDepth, kCursor);
    Load(o, kRax, {kRdi, S_x});  // neg: carry when x > 0
    Neg(o, kRax);
    StepIfCarry(o, kLeft, S_Z);
    Neg64(o, kLeft);  // the step left
    Load(o, kRax, {kRdi, S_x});
    Inc(o, kRax);
    AluLoad(o, Alu::cmp, kRax, {kRdi, S_X});
    StepIfCarry(o, kRight, S_Z);  // the step right
    VerticalStep(o, false);       // the step up
    Sub64(o, kCursor, kRdx);
    Zero32(o, kSum);
    const int32_t steps[3] = {kLeft, -1, kRight};
    for (int32_t j = 0; j < 3; ++j) WeighNeighbour(o, kCursor, steps[j], plane, plan.taps[0][j]);
    Add64(o, kCursor, kRdx);
    for (int32_t j = 0; j < 3; ++j) WeighNeighbour(o, kCursor, steps[j], plane, plan.taps[1][j]);
    VerticalStep(o, true);  // the step down
    Add64(o, kCursor, kRdx);
    for (int32_t j = 0; j < 3; ++j) WeighNeighbour(o, kCursor, steps[j], plane, plan.taps[2][j]);
    Mov32(o, kRcx, kSum);
    QuotientByConstant(o, plan.divisor, plan.sumNonNegative);
}

}  // namespace x86_32
