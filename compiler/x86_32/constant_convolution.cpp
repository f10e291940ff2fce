#include "compiler/x86_32/constant_convolution.h"

#include <cstdint>

#include "compiler/x86_32/divide_by_constant.h"
#include "compiler/x86_32/row_routine.h"
#include "records/state_offsets.h"

namespace x86_32 {

namespace {

// EBP += the neighbour at ESI + step (no step: -1) in the plane, weighed as the tap says.
void WeighNeighbour(Output* o, int32_t step, int32_t plane, const Tap& tap) {
    if (tap.how == Weigh::skip) return;
    LoadByte(o, kEax, {kEsi, plane}, step);
    switch (tap.how) {
    case Weigh::subtract:
        AluReg(o, Alu::sub, kEbp, kEax);
        return;
    case Weigh::addScaled:
        LeaScaled(o, kEbp, kEbp, kEax, tap.weight);
        return;
    case Weigh::addShifted:
        ShiftImm(o, Shift::shl, kEax, tap.shift);
        break;
    case Weigh::addProduct:
        ImulImm(o, kEax, kEax, tap.weight);
        break;
    case Weigh::skip:
    case Weigh::add:
        break;
    }
    AluReg(o, Alu::add, kEbp, kEax);
}

// reg := the step to the neighbour: `size` when the neighbour is inside,
// else 0 (the carry of the comparison just made as a mask).
void StepIfCarry(Output* o, int32_t reg, const Memory& size) {
    AluReg(o, Alu::sbb, reg, reg);
    AluLoad(o, Alu::bit_and, reg, size);
}

}  // namespace

void ConstantConvolution(Output* o, const RowLayout& row, int32_t stackDepth, int32_t plane,
                         const int32_t weights[10]) {
    const ConvolutionPlan plan = PlanConvolution(weights);
    LoadInputCursor(o, row, stackDepth, kEsi);
    const Memory x{kEdi, S_x}, y{kEdi, S_y}, planes{kEdi, S_Z}, stride{kEdi, S_inputStride};
    Load(o, kEax, x);  // neg: carry when x > 0
    Neg(o, kEax);
    StepIfCarry(o, kEbx, planes);
    Neg(o, kEbx);  // the step left
    Load(o, kEax, x);
    Inc(o, kEax);
    AluLoad(o, Alu::cmp, kEax, {kEdi, S_X});
    StepIfCarry(o, kEcx, planes);  // the step right
    Load(o, kEax, y);
    Neg(o, kEax);
    StepIfCarry(o, kEdx, stride);  // the step up
    AluReg(o, Alu::sub, kEsi, kEdx);
    Zero(o, kEbp);
    const int32_t steps[3] = {kEbx, -1, kEcx};
    for (int32_t j = 0; j < 3; ++j) WeighNeighbour(o, steps[j], plane, plan.taps[0][j]);
    AluReg(o, Alu::add, kEsi, kEdx);
    for (int32_t j = 0; j < 3; ++j) WeighNeighbour(o, steps[j], plane, plan.taps[1][j]);
    Load(o, kEax, y);
    Inc(o, kEax);
    AluLoad(o, Alu::cmp, kEax, {kEdi, S_Y});
    StepIfCarry(o, kEdx, stride);  // the step down
    AluReg(o, Alu::add, kEsi, kEdx);
    for (int32_t j = 0; j < 3; ++j) WeighNeighbour(o, steps[j], plane, plan.taps[2][j]);
    Mov(o, kEcx, kEbp);
    QuotientByConstant(o, plan.divisor, plan.sumNonNegative);
}

}  // namespace x86_32
