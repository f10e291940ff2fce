// The cosine, arctangent and magnitude tables that the geometry templates
// look up, built once per parameters selector.
#include <cmath>

#include "engine/engine.h"
#include "records/filter_state.h"
#include "hostkit/hostkit.h"

namespace {

constexpr int kQuarter = kTableSize / 4;  // 256 steps: a right angle

}  // namespace

// The first quarter comes from HOSTKIT's fixed-point cosine of k * pi / 512
// (pi as 3.1416); the other three are its mirror images.
void BuildCosTable(int16_t* table) {
    for (int k = 0; k < kQuarter; ++k)
        table[k] = int16_t(Fix2Long(FracCos(FixDiv(31416 * k, 5120000))));
    table[kQuarter] = 0;
    table[3 * kQuarter] = 0;
    for (int n = 1; n < kQuarter; ++n) {
        table[kQuarter + n] = int16_t(-table[kQuarter - n]);
        table[3 * kQuarter + n] = table[kQuarter - n];
    }
    for (int n = 0; n < kQuarter; ++n) table[2 * kQuarter + n] = int16_t(-table[n]);
}

// Entry i: atan((i + 1) / 1024) in 16.16 radians, low 16 bits (read unsigned).
void BuildAtanTable(uint16_t* table) {
    for (int i = 0; i < kTableSize; ++i) table[i] = uint16_t(FixATan2(1024, i + 1));
}

// Entry i: (sqrt(1024^2 + i^2) - 1023.5) * 64, truncated; the half adds the
// rounding for the templates' later shift by 16.
void BuildMagTable(uint16_t* table) {
    for (int i = 0; i < kTableSize; ++i) {
        double value = (std::sqrt(double(i) * i + 1048576.0) - 1023.5) * 64.0;
        table[i] = uint16_t(int32_t(value));
    }
}
