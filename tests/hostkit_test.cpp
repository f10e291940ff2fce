// The host support library's fixed-point operations against exact values.
#include <gtest/gtest.h>

#include "hostkit/hostkit.h"

// Pins rounding, scaling and argument order of the 16.16 fixed-point helpers to literal results: 2
// / 3 is 43690.67 parts of 65536 and must come out as 43691.
TEST(FixedMath, FixDivRoundsToNearest) {
    struct Case { int32_t a, b, expected; } cases[] = {
        {1, 2, 32768}, {1, 3, 21845}, {2, 3, 43691}, {-1, 3, -21845}, {-2, 3, -43691},
        {31416 * 128, 5120000, 51472}, {31416 * 255, 5120000, 102542}, {0, 5120000, 0},
        {7, -2, -229376},
    };
    for (const auto& c : cases) EXPECT_EQ(FixDiv(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

TEST(FixedMath, CosineTimes16384) {
    struct Case { int32_t k, expected; } cases[] = {{0, 16384}, {128, 11585}, {255, 100}};
    // FracCos has 30 fraction bits and Fix2Long takes away 16, so 1.0 (1 << 30) reads as 16384.
    for (const auto& c : cases)
        EXPECT_EQ(Fix2Long(FracCos(FixDiv(31416 * c.k, 5120000))), c.expected) << c.k;
    EXPECT_EQ(FracCos(0), 1 << 30);
}

TEST(FixedMath, Fix2LongNearest) {
    EXPECT_EQ(Fix2Long(0x18000), 2);
    EXPECT_EQ(Fix2Long(0x17FFF), 1);
    // Halves go up, not away from zero: -1.5 gives -1.
    EXPECT_EQ(Fix2Long(-0x18000), -1);
    EXPECT_EQ(Fix2Long(-0x18001), -2);
}

TEST(FixedMath, ArcTangent) {
    // x is the first argument; y = 1024 is atan(1), 0.7854 * 65536 = 51472.
    struct Case { int32_t y, expected; } cases[] = {{1, 64}, {256, 16055}, {512, 30386}, {1024, 51472}};
    for (const auto& c : cases) EXPECT_EQ(FixATan2(1024, c.y), c.expected) << c.y;
}
