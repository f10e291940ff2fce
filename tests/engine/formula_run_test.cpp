// The pixel loop running formulas compiled by the real compiler: what the
// routines see of the context, the generator and its reseeding by rst,
// failed formulas, and plane values that are not fed back.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "engine/engine.h"
#include "platform/module_globals.h"
#include "platform/platform.h"
#include "tests/engine/engine_fixture.h"

namespace {

// Makes text the formula of plane in the working record and compiles the
// record as the start selector does; returns the plane's compile result.
int32_t CompileInto(FilterState* state, int plane, const char* text) {
    std::strcpy(currentParams->formula[plane], text);
    CompileAll();
    return state->formulaError[plane];
}

class FormulaRun : public testing::Test {
protected:
    static void SetUpTestSuite() { moduleInstance = GetModuleHandleA(nullptr); }
};

uint8_t Pattern(int32_t x, int32_t y, int32_t p) { return uint8_t(3 + x * 11 + y * 29 + p * 61); }

// Output plane p of pixel (x, y).
uint8_t Out(const TestImage& image, int32_t x, int32_t y, int32_t p) {
    return image.out[size_t(y) * image.outStride + x * image.planes + p];
}

TEST_F(FormulaRun, RoutinesSeeTheirPixelCoordinatesAndPlane) {
    struct Case { int32_t planes; const char* formula[4]; int32_t (*expected)(int32_t x, int32_t y, int32_t p); } cases[] = {
        {3, {"x", "y", "z"}, [](int32_t x, int32_t y, int32_t p) { return p == 0 ? x : p == 1 ? y : 2; }},
        {4, {"X", "Y", "Z", "xmin + ymin + zmin"},
         [](int32_t, int32_t, int32_t p) { return p == 0 ? 9 : p == 1 ? 5 : p == 2 ? 4 : 0; }},
        {4, {"r", "g", "b", "a"}, [](int32_t x, int32_t y, int32_t p) { return int32_t(Pattern(x, y, p)); }},
        {3, {"c", "c", "c"}, [](int32_t x, int32_t y, int32_t p) { return int32_t(Pattern(x, y, p)); }},
        {3, {"a", "a + 1", "a + z"}, [](int32_t, int32_t, int32_t p) { return p; }},
    };
    for (const auto& c : cases) {
        EngineFixture fixture;
        TestImage image = MakeImage(9, 5, c.planes, 7, 2, Pattern, 0x77);
        fixture.Attach(image, HostRect{0, 0, 5, 9});
        for (int p = 0; p < c.planes; ++p) ASSERT_EQ(CompileInto(fixture.state, p, c.formula[p]), 0) << c.formula[p];
        PrepareRun();
        EXPECT_EQ(RunPixels(1), 1);
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 9; ++x)
                for (int p = 0; p < c.planes; ++p)
                    ASSERT_EQ(Out(image, x, y, p), c.expected(x, y, p))
                        << c.formula[p] << " at (" << x << ", " << y << "), plane " << p;
    }
}

// pixel[Z..15] are 0 in every run, whatever a wider run left there.
TEST_F(FormulaRun, PlanesBeyondTheRangeReadZeroAfterAWiderRun) {
    EngineFixture fixture;
    TestImage wide = MakeImage(3, 2, 4, 0, 0, Pattern, 0x77);
    TestImage narrow = MakeImage(3, 2, 3, 0, 0, Pattern, 0x77);
    for (int p = 0; p < 4; ++p) ASSERT_EQ(CompileInto(fixture.state, p, "a + 1"), 0);
    fixture.Attach(wide, HostRect{0, 0, 2, 3});
    PrepareRun();
    EXPECT_EQ(RunPixels(1), 1);
    EXPECT_EQ(Out(wide, 2, 1, 0), Pattern(2, 1, 3) + 1);
    fixture.Attach(narrow, HostRect{0, 0, 2, 3});
    PrepareRun();
    EXPECT_EQ(RunPixels(1), 1);
    for (int32_t i = 0; i < 6 * 3; ++i) EXPECT_EQ(narrow.out[i], 1) << "byte " << i;
}

// Three planes' formulas run over a small image, and what each plane of
// every pixel holds: the pixel is loaded once from the input, so a plane
// computed before does not change what a later plane reads; a failed formula
// runs as compiled (the error routine gives 0, text left over computes the
// part before it).
TEST_F(FormulaRun, ThreePlanesRunTheirFormulas) {
    struct Case {
        const char* what;
        const char* formula[3];
        int32_t failed;  // the compile result of every formula
        int32_t (*expected)(int32_t x, int32_t y, int32_t p);
    } cases[] = {
        {"later planes read the input, not earlier results", {"255 - r", "r", "src(x, y, 0)"}, 0,
         [](int32_t x, int32_t y, int32_t p) { return p == 0 ? 255 - Pattern(x, y, 0) : int32_t(Pattern(x, y, 0)); }},
        {"failed formulas run as compiled", {"r +", "255 - g g", ""}, 1,
         [](int32_t x, int32_t y, int32_t p) { return p == 1 ? 255 - Pattern(x, y, 1) : 0; }},
    };
    for (const auto& c : cases) {
        EngineFixture fixture;
        TestImage image = MakeImage(4, 2, 3, 0, 0, Pattern, 0x77);
        fixture.Attach(image, HostRect{0, 0, 2, 4});
        for (int p = 0; p < 3; ++p) EXPECT_EQ(CompileInto(fixture.state, p, c.formula[p]), c.failed) << c.formula[p];
        PrepareRun();
        EXPECT_EQ(RunPixels(1), 1);
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 4; ++x)
                for (int p = 0; p < 3; ++p)
                    EXPECT_EQ(Out(image, x, y, p), c.expected(x, y, p))
                        << c.what << ": " << c.formula[p] << " at (" << x << ", " << y << ")";
    }
}

// The draws of «rnd(0, 255)» in a run, following the generator's definition
// from the state PrepareRun leaves.
TEST_F(FormulaRun, DrawsFollowThePreparedGenerator) {
    EngineFixture fixture;
    TestImage image = MakeImage(8, 1, 1, 0, 0, Pattern, 0x77);
    fixture.Attach(image, HostRect{0, 0, 1, 8});
    ASSERT_EQ(CompileInto(fixture.state, 0, "rnd(0, 255)"), 0);
    PrepareRun();
    EXPECT_EQ(RunPixels(1), 1);
    const uint8_t expected[] = {10, 35, 106, 115, 158, 111, 120, 91};
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(Out(image, x, 0, 0), expected[x]) << "draw " << x;
}

// rst takes effect immediately before the next routine call, restarting the
// generator with indices 0 and 31; a seed left by a run is seen by the next.
TEST_F(FormulaRun, RstReseedsBeforeTheNextRoutineAndAcrossRuns) {
    EngineFixture fixture;
    FilterState* state = fixture.state;
    constexpr int32_t kWidth = 12, kSwitchColumn = 5;
    TestImage image = MakeImage(kWidth, 1, 3, 0, 0, Pattern, 0x77);
    fixture.Attach(image, HostRect{0, 0, 1, kWidth});
    ASSERT_EQ(CompileInto(state, 0, "rnd(0, 255)"), 0);
    ASSERT_EQ(CompileInto(state, 1, "rst(x >= 5)"), 0);
    ASSERT_EQ(CompileInto(state, 2, "rnd(0, 255)"), 0);
    state->rstSeed = 0;
    PrepareRun();

    // The expected run: draws from the prepared generator, then after the
    // routine of plane 1 at column 5 a generator seeded with 1.
    FilterState* model = static_cast<FilterState*>(NewPtr(kFilterStateSize));
    std::memcpy(model, state, kFilterStateSize);
    int32_t expected[kWidth][2];
    for (int32_t x = 0; x < kWidth; ++x) {
        expected[x][0] = ModelDraw(model, 0, 255);
        if (x == kSwitchColumn) {
            currentState = model;
            SeedRandom(1);
            currentState = state;
            model->rndNext = 0;
            model->rndNextP = 31;
        }
        expected[x][1] = ModelDraw(model, 0, 255);
    }
    EXPECT_EQ(expected[kSwitchColumn][1], 148) << "first draw after seeding with 1";

    EXPECT_EQ(RunPixels(1), 1);
    for (int32_t x = 0; x < kWidth; ++x) {
        EXPECT_EQ(Out(image, x, 0, 0), expected[x][0]) << "plane 0, column " << x;
        EXPECT_EQ(Out(image, x, 0, 1), 0) << "rst gives 0";
        EXPECT_EQ(Out(image, x, 0, 2), expected[x][1]) << "plane 2, column " << x;
    }
    EXPECT_EQ(state->rstSeed, 1);
    EXPECT_EQ(state->rndSeed, 1);

    // The next run: PrepareRun seeds with 0 but leaves rstSeed 1, so the
    // first routine already draws from the generator seeded with 1.
    ASSERT_EQ(CompileInto(state, 1, "0"), 0);
    PrepareRun();
    EXPECT_EQ(state->rstSeed, 1);
    EXPECT_EQ(RunPixels(1), 1);
    const uint8_t afterSeedOne[] = {148, 64, 179, 0};
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(Out(image, i / 2, 0, (i % 2) * 2), afterSeedOne[i]) << "draw " << i << " of the next run";
    DisposPtr(model);
}

// The cells persist from pixel to pixel within a run and are cleared for the next.
TEST_F(FormulaRun, CellsCarryOverWithinARunOnly) {
    EngineFixture fixture;
    TestImage image = MakeImage(6, 2, 1, 0, 0, Pattern, 0x77);
    fixture.Attach(image, HostRect{0, 0, 2, 6});
    ASSERT_EQ(CompileInto(fixture.state, 0, "put(get(0) + 1, 0)"), 0);
    for (int run = 0; run < 2; ++run) {
        PrepareRun();
        EXPECT_EQ(RunPixels(1), 1);
        for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(Out(image, i % 6, i / 6, 0), i + 1) << "run " << run;
    }
}

}  // namespace
