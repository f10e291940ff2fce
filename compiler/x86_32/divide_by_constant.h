// Division by a constant as a multiply and shifts, as the forms of "/"
// compute it: truncated toward zero, 0 by 0, never a trap.
#pragma once

#include <cstdint>

#include "compiler/x86_32/emit.h"

namespace x86_32 {

// The exponent of a power of two 2 or more; else -1.
int32_t PowerOfTwo(uint32_t magnitude);

// EAX := ECX / d, truncated toward zero, for the dividend in ECX (kept) and
// any d: by 0 it gives 0, by -1 the negation (-2147483648 stays), as the
// translation forms of "/" do; never a trap. Clobbers EDX. nonNegative: the
// dividend is known to be 0 or more, which spares the rounding toward zero.
void QuotientByConstant(Output* o, int32_t d, bool nonNegative = false);

}  // namespace x86_32
