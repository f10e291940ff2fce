#include "compiler/x86_32/constant_convolution.h"

#include <cstdint>

#include "compiler/stored_oper.h"
#include "compiler/x86_32/divide_by_constant.h"
#include "compiler/x86_32/row_routine.h"
#include "records/state_offsets.h"

namespace x86_32 {

namespace {

// EBP += weight x the neighbour at ESI + step (no step: -1) in the plane.
void WeighNeighbour(Output* o, int32_t step, int32_t plane, int32_t weight) {
    if (weight == 0) return;
    LoadByte(o, kEax, {kEsi, plane}, step);
    if (weight == -1) {
        AluReg(o, Alu::sub, kEbp, kEax);
        return;
    }
    const int32_t shift = weight > 0 ? PowerOfTwo(uint32_t(weight)) : -1;
    if (shift > 0 && shift <= 3) {
        LeaScaled(o, kEbp, kEbp, kEax, weight);  // 2, 4 or 8 times the byte added in one
        return;
    }
    if (shift > 0) ShiftImm(o, Shift::shl, kEax, shift);
    else if (weight != 1) ImulImm(o, kEax, kEax, weight);
    AluReg(o, Alu::add, kEbp, kEax);
}

// reg := the step to the neighbour: `size` when the neighbour is inside,
// else 0 (the carry of the comparison just made as a mask).
void StepIfCarry(Output* o, int32_t reg, const Memory& size) {
    AluReg(o, Alu::sbb, reg, reg);
    AluLoad(o, Alu::bit_and, reg, size);
}

// Weights of 0 or more whose sum over bytes never passes 2^31 - 1: the sum
// is 0 or more for every neighbourhood.
bool SumOfBytesNonNegative(const int32_t weights[10]) {
    int64_t total = 0;
    for (int32_t k = 0; k < 9; ++k) {
        if (weights[k] < 0) return false;
        total += weights[k];
    }
    return total * 255 <= INT32_MAX;
}

}  // namespace

bool IsConstantConvolution(const EmittedCode* emitted, int32_t i) {
    const int32_t operands = FactsOf(Form_cnv).operands;
    if (i + operands >= emitted->count || FormAt(emitted->operOffset[i + operands]) != Form_cnv) return false;
    for (int32_t k = 0; k < operands; ++k)
        if (FormAt(emitted->operOffset[i + k]) != Form_number) return false;
    return true;
}

void ConstantConvolution(Output* o, const RowLayout& row, int32_t stackDepth, int32_t plane,
                         const int32_t weights[10]) {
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
    for (int32_t j = 0; j < 3; ++j) WeighNeighbour(o, steps[j], plane, weights[j]);
    AluReg(o, Alu::add, kEsi, kEdx);
    for (int32_t j = 0; j < 3; ++j) WeighNeighbour(o, steps[j], plane, weights[3 + j]);
    Load(o, kEax, y);
    Inc(o, kEax);
    AluLoad(o, Alu::cmp, kEax, {kEdi, S_Y});
    StepIfCarry(o, kEdx, stride);  // the step down
    AluReg(o, Alu::add, kEsi, kEdx);
    for (int32_t j = 0; j < 3; ++j) WeighNeighbour(o, steps[j], plane, weights[6 + j]);
    Mov(o, kEcx, kEbp);
    QuotientByConstant(o, weights[9], SumOfBytesNonNegative(weights));
}

}  // namespace x86_32
