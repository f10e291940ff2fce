// Fixed-point operations. Every result is rounded to the nearest value, so
// that the module's lookup tables come out exactly.
#include <cmath>
#include <cstdint>

#include "hostkit/hostkit.h"

namespace {

int32_t RoundToInt32(double v) {
    double r = std::floor(v + 0.5);
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return int32_t(r);
}

}  // namespace

// a / b as 16.16; division by zero saturates toward the sign of a.
HOSTKIT_API int32_t __cdecl FixDiv(int32_t a, int32_t b) {
    if (b == 0) return a < 0 ? INT32_MIN : INT32_MAX;
    int64_t num = int64_t(a) * 65536;
    int64_t q = num / b, rem = num % b;
    if (2 * (rem < 0 ? -rem : rem) >= (b < 0 ? -int64_t(b) : b)) q += ((num < 0) != (b < 0)) ? -1 : 1;
    if (q > INT32_MAX) return INT32_MAX;
    if (q < INT32_MIN) return INT32_MIN;
    return int32_t(q);
}

// Cosine of a 16.16 angle in radians, as a 2.30 fraction (1.0 = 2^30).
HOSTKIT_API int32_t __cdecl FracCos(int32_t angle) {
    return RoundToInt32(std::cos(angle / 65536.0) * 1073741824.0);
}

// Nearest integer of a 16.16 value; halves round up.
HOSTKIT_API int32_t __cdecl Fix2Long(int32_t value) {
    return int32_t((int64_t(value) + 0x8000) >> 16);
}

// The angle of the point (x, y), in radians as 16.16.
HOSTKIT_API int32_t __cdecl FixATan2(int32_t x, int32_t y) {
    return RoundToInt32(std::atan2(double(y), double(x)) * 65536.0);
}
