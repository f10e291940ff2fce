/*
 * Recognises a "cnv" whose operands are all constants and turns its weights into a plan: the
 * cheapest listed way to add each neighbour, the divisor, and whether the sum can ever be
 * negative.
 */
#include "compiler/x86_32/convolution_plan.h"

#include <climits>

#include "compiler/stored_oper.h"
#include "compiler/x86_32/divide_by_constant.h"
#include "compiler/x86_32/forms.h"

namespace x86_32 {

namespace {

Tap PlanTap(int32_t weight) {
    if (weight == 0) return {Weigh::skip, weight, -1};
    if (weight == -1) return {Weigh::subtract, weight, -1};
    // PowerOfTwo gives -1 for 1, which therefore falls through to a plain add. Weight 8 has shift
    // 3, the largest scale a lea can encode; 16 has shift 4 and needs its own shift.
    const int32_t shift = weight > 0 ? PowerOfTwo(uint32_t(weight)) : -1;
    if (shift > 0 && shift <= 3) return {Weigh::addScaled, weight, shift};
    if (shift > 0) return {Weigh::addShifted, weight, shift};
    return {weight == 1 ? Weigh::add : Weigh::addProduct, weight, -1};
}

// Weights of 0 or more whose sum over bytes never passes 2^31 - 1: the sum
// is 0 or more for every neighbourhood.
bool SumOfBytesNonNegative(const int32_t weights[10]) {
    int64_t total = 0;
    for (int32_t k = 0; k < 9; ++k) {
        if (weights[k] < 0) return false;
        total += weights[k];
    }
    // With bytes up to 255 this admits weight totals up to 8421504.
    return total * 255 <= INT32_MAX;
}

}  // namespace

bool IsConstantConvolution(const EmittedCode* emitted, int32_t i) {
    const int32_t operands = FactsOf(Form_cnv).operands;
    // The bound is checked first, so the reads below stay inside the recorded templates.
    if (i + operands >= emitted->count || FormAt(emitted->operOffset[i + operands]) != Form_cnv) return false;
    for (int32_t k = 0; k < operands; ++k)
        if (FormAt(emitted->operOffset[i + k]) != Form_number) return false;
    return true;
}

ConvolutionPlan PlanConvolution(const int32_t weights[10]) {
    ConvolutionPlan plan{};
    for (int32_t row = 0; row < 3; ++row)
        for (int32_t column = 0; column < 3; ++column) plan.taps[row][column] = PlanTap(weights[3 * row + column]);
    plan.divisor = weights[9];
    plan.sumNonNegative = SumOfBytesNonNegative(weights);
    return plan;
}

}  // namespace x86_32
