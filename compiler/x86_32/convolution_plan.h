// The straight-line "cnv" as both widths plan it: which templates it stands
// for, and how its ten constant operands weigh the neighbours and divide
// their sum. Each width's constant_convolution.cpp writes the code.
#pragma once

#include <cstdint>

#include "compiler/translation.h"

namespace x86_32 {

// 1 when template i of the record is the first of ten "number"s that "cnv" takes.
bool IsConstantConvolution(const EmittedCode* emitted, int32_t i);

// How one neighbour's byte goes into the sum.
enum class Weigh : uint8_t {
    skip,        // weight 0: the byte is not read
    subtract,    // weight -1
    add,         // weight 1
    addScaled,   // weight 2, 4 or 8: added times the weight in one lea
    addShifted,  // another power of two: shifted left by `shift`, then added
    addProduct,  // any other weight: multiplied by it, then added
};

struct Tap {
    Weigh how;
    int32_t weight;
    int32_t shift;  // the weight's exponent, for addScaled and addShifted; else -1
};

// The neighbours in the order the code visits them: the row above, the
// pixel's own row, the row below; in each row the neighbour left, the pixel's
// column, the neighbour right (weights[0..8] in that order).
struct ConvolutionPlan {
    Tap taps[3][3];       // [row][column]
    int32_t divisor;      // weights[9]
    bool sumNonNegative;  // the sum is 0 or more for every neighbourhood
};

ConvolutionPlan PlanConvolution(const int32_t weights[10]);

}  // namespace x86_32
