// "cnv" with ten constant operands in a row body, as straight-line code.
#pragma once

#include <cstdint>

#include "compiler/translation.h"
#include "compiler/x86_32/convolution_plan.h"
#include "compiler/x86_32/emit.h"
#include "compiler/x86_32/forms.h"

namespace x86_32 {

// The registers the straight-line "cnv" changes besides EAX, ECX and EDX:
// the ones its form saves, so that a row keeps none of its own in them for a
// plane that uses it.
// (The 64-bit one works in registers a callee may change, as its form does.)
constexpr uint8_t kConstantConvolutionSaves = kWide ? 0 : kSavedEbx | kSavedEsi | kSavedEbp;
static_assert((kForms[Form_cnv].saved & kConstantConvolutionSaves) == kConstantConvolutionSaves,
              "the constant cnv changes registers that the form of cnv does not save");

// The nine neighbours of the pixel at the input cursor, weighed by
// weights[0..8], divided by weights[9], into EAX, with the form's result: a
// neighbour outside the area reads the nearest pixel inside (x, y are inside
// and xmin = ymin = zmin = 0 in a row), a divisor of 0 gives 0 and -1 the
// negated sum. stackDepth: the values on the body's operand stack.
void ConstantConvolution(Output* o, const RowLayout& row, int32_t stackDepth, int32_t plane,
                         const int32_t weights[10]);

}  // namespace x86_32
