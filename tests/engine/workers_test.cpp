// What lets a full run go to worker threads: the traits the compiler records
// for each routine, the generator skipped ahead exactly, and what keeps a run
// on the host's thread (the preview, routines the compiler did not record).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "compiler/compiler.h"
#include "engine/engine.h"
#include "engine/random_skip.h"
#include "engine/routine_traits.h"
#include "platform/worker_threads.h"
#include "platform/module_globals.h"
#include "tests/engine/engine_fixture.h"
#include "tests/module/thread_count.h"

namespace {

class Workers : public testing::Test {
protected:
    static void SetUpTestSuite() { moduleInstance = GetModuleHandleA(nullptr); }
    void TearDown() override { SetThreadLimit(nullptr); }
};

// ---- The generator skipped ahead ----------------------------------------------

bool SameGenerator(const FilterState* a, const RandomState& b) {
    return a->rndNext == b.next && a->rndNextP == b.nextP &&
           std::memcmp(a->rndTable + 1, b.table + 1, sizeof(int32_t) * kRandomLag) == 0;
}

// From several starting points, a skip of n gives the state of n draws.
TEST_F(Workers, SkippingAheadGivesTheStateOfAsManyDraws) {
    struct Start { const char* name; int32_t seed; int32_t drawsBefore; int16_t next, nextP; } starts[] = {
        {"a fresh run", 0, 0, 0, 31},
        {"seven draws in", 0, 7, 0, 31},
        {"seed 1", 1, 0, 0, 31},
        {"indices 55 and 31", 12345, 3, 55, 31},
        {"indices 30 and 6", -77, 60, 30, 6},
    };
    const uint64_t counts[] = {0, 1, 24, 31, 54, 55, 56, 109, 110, 1000, 65537, 300007};
    for (const Start& s : starts) {
        for (uint64_t n : counts) {
            EngineFixture fixture;
            FilterState* state = fixture.state;
            SeedRandom(s.seed);
            state->rndNext = s.next;
            state->rndNextP = s.nextP;
            for (int32_t k = 0; k < s.drawsBefore; ++k) ModelDraw(state, 0, 255);
            RandomState skipped = SaveRandom(state);
            ASSERT_TRUE(RandomInStep(skipped)) << s.name;
            RandomSkip skip;
            PrepareSkip(n, &skip);
            SkipRandom(skip, &skipped);
            for (uint64_t k = 0; k < n; ++k) ModelDraw(state, 0, 255);
            EXPECT_TRUE(SameGenerator(state, skipped)) << s.name << ", " << n << " draws";
            EXPECT_EQ(skipped.table[0], state->rndTable[0]) << "the unused entry stays";
        }
    }
}

// Counts no run could draw one by one: a skip of a + b is a skip of a, then of b.
TEST_F(Workers, SkipsAddUp) {
    const uint64_t pairs[][2] = {{1ull << 40, 3}, {999999999999ull, 123456789ull}, {55ull * 1000003, 54}};
    for (const auto& p : pairs) {
        EngineFixture fixture;
        PrepareRun();
        RandomState once = SaveRandom(fixture.state), twice = once;
        RandomSkip skip;
        PrepareSkip(p[0] + p[1], &skip);
        SkipRandom(skip, &once);
        PrepareSkip(p[0], &skip);
        SkipRandom(skip, &twice);
        PrepareSkip(p[1], &skip);
        SkipRandom(skip, &twice);
        EXPECT_EQ(std::memcmp(&once, &twice, sizeof once), 0) << p[0] << " + " << p[1];
    }
}

TEST_F(Workers, OnlyIndicesThatDrawsLeaveCanBeSkipped) {
    struct Case { int16_t next, nextP; bool inStep; } cases[] = {
        {0, 31, true}, {55, 31, true}, {1, 32, true}, {24, 55, true}, {25, 1, true}, {30, 6, true},
        {0, 30, false}, {31, 0, false}, {56, 32, false}, {-1, 30, false}, {20, 56, false}, {0, 0, false},
    };
    for (const Case& c : cases) {
        RandomState random{};
        random.next = c.next;
        random.nextP = c.nextP;
        EXPECT_EQ(RandomInStep(random), c.inStep) << c.next << ", " << c.nextP;
    }
}

// ---- The compiler's record of each routine -------------------------------------

void CompileFour(EngineFixture* fixture, const char* const (&formulas)[kFormulaCount]) {
    for (int32_t k = 0; k < kFormulaCount; ++k)
        std::snprintf(fixture->params->formula[k], kFormulaFieldSize, "%s", formulas[k]);
    CompileAll();
}

// The draws per call and whether a routine keeps state, as far as the
// routine left in the buffer runs: both sides of ?: draw, an error routine
// draws nothing, text left over still runs what came before it.
TEST_F(Workers, TheCompilerRecordsWhatEachRoutineDoes) {
    struct Case { const char* formula; int32_t draws; int32_t keepsState; } cases[] = {
        {"c", 0, 0},
        {"rnd(0, 255)", 1, 0},
        {"rnd(0, c) + rnd(1, 2) * rnd(3, rnd(4, 5))", 4, 0},
        {"x % 2 ? rnd(0, 1) : rnd(2, 3)", 2, 0},
        {"put(c, 1)", 0, 1},
        {"get(3) + rnd(0, 1)", 1, 1},
        {"rst(5), c", 0, 1},
        {"rnd(0, 1) )", 1, 0},       // stops at the parenthesis
        {"rnd(0, 1) $", 1, 0},       // a character that starts no token
        {"rnd(0, 1) + (", 0, 0},     // an error: the "error" routine
        {"r +", 0, 0},
        {"rnd(0, 1) + put(2, 3", 0, 0},
    };
    for (const Case& c : cases) {
        EngineFixture fixture;
        const char* const formulas[kFormulaCount] = {"c", c.formula, "c", "c"};
        CompileFour(&fixture, formulas);
        RoutineTraits traits{-1, -1};
        ASSERT_TRUE(RoutineTraitsOf(1, fixture.state->codeBuffer[1], &traits)) << c.formula;
        EXPECT_EQ(traits.randomDraws, c.draws) << c.formula;
        EXPECT_EQ(traits.keepsState, c.keepsState) << c.formula;
    }
}

// A formula of many draws that overflows the buffer leaves the "error" routine.
TEST_F(Workers, AnOverflowingFormulaDrawsNothing) {
    std::string text = "rnd(0, 1)";
    while (text.size() < 900) text += " + rnd(0, 1)";
    EngineFixture fixture;
    const char* const formulas[kFormulaCount] = {text.c_str(), "c", "c", "c"};
    CompileFour(&fixture, formulas);
    EXPECT_NE(fixture.state->formulaError[0], 0);
    RoutineTraits traits{-1, -1};
    ASSERT_TRUE(RoutineTraitsOf(0, fixture.state->codeBuffer[0], &traits));
    EXPECT_EQ(traits.randomDraws, 0);
}

TEST_F(Workers, ARecordHoldsOnlyWhileTheBufferHoldsItsBytes) {
    EngineFixture fixture;
    const char* const formulas[kFormulaCount] = {"rnd(0, 9)", "c", "c", "c"};
    CompileFour(&fixture, formulas);
    RoutineTraits traits{};
    EXPECT_TRUE(RoutineTraitsOf(0, fixture.state->codeBuffer[0], &traits));
    EXPECT_FALSE(RoutineTraitsOf(2, fixture.state->codeBuffer[0], &traits)) << "another formula's record";
    fixture.state->codeBuffer[0][fixture.state->codeLength[0] - 2] ^= 1;
    EXPECT_FALSE(RoutineTraitsOf(0, fixture.state->codeBuffer[0], &traits));
    EXPECT_FALSE(RoutineTraitsOf(kFormulaCount, fixture.state->codeBuffer[0], &traits));
}

// ---- Where the run goes ------------------------------------------------------

uint8_t Pattern(int32_t x, int32_t y, int32_t p) { return uint8_t(x * 3 + y * 5 + p * 7); }

// Ends the idle workers that earlier runs of this process left, and waits
// until every thread counted so far has gone.
void EmptyThePool() {
    EndIdleWorkersBeyond(0);
    const ThreadCount all = ThreadsSinceAllEnded(ThreadCount{0, 0});
    ASSERT_EQ(all.ended, all.started);
}

// Threads started by one run of the pixel loop over 512 x 256 pixels (room
// for four), limit 4, from an empty pool: the host's thread and three more,
// which stay idle after the run and end when the pool is emptied; plane 1
// inverted by its routine, or kept when it has none to run.
int32_t WorkersOfRun(EngineFixture* fixture, int32_t mode, bool inverted = true) {
    EmptyThePool();
    SetThreadLimit("4");
    TestImage image = MakeImage(512, 256, 3, 0, 0, Pattern, 0);
    fixture->Attach(image, HostRect{0, 0, 256, 512});
    PrepareRun();
    const ThreadCount before = ThreadsSoFar();
    EXPECT_EQ(RunPixels(mode), 1);
    const ThreadCount run = ThreadsSince(before);
    EXPECT_EQ(run.ended, 0) << "a worker ended with the run";
    EndIdleWorkersBeyond(0);
    EXPECT_EQ(ThreadsSinceAllEnded(before).ended, run.started);
    for (int32_t y = 0; y < 256; y += 37)
        EXPECT_EQ(image.out[size_t(y) * image.outStride + 3 * 17 + 1],
                  inverted ? uint8_t(255 - Pattern(17, y, 1)) : Pattern(17, y, 1));
    return run.started;
}

TEST_F(Workers, ThePreviewAndUnrecordedRoutinesStayOnTheHostsThread) {
    const char* const inverse[kFormulaCount] = {"255 - c", "255 - c", "255 - c", "255 - c"};
    {
        EngineFixture fixture;
        CompileFour(&fixture, inverse);
        EXPECT_EQ(WorkersOfRun(&fixture, 1), 3) << "a full run";
        EXPECT_EQ(WorkersOfRun(&fixture, 0), 0) << "the preview";
    }
    {
        // The same routine copied in by hand: no record of the compiler vouches for it, so it
        // has no translation to run (its planes keep their input), and no worker starts.
        EngineFixture fixture;
        CompileFour(&fixture, inverse);
        uint8_t routine[kCodeBufferSize];
        const int32_t length = fixture.state->codeLength[1];
        std::memcpy(routine, fixture.state->codeBuffer[1], size_t(length));
        const char* const others[kFormulaCount] = {"c", "c", "c", "c"};
        CompileFour(&fixture, others);
        for (int plane = 0; plane < 3; ++plane) std::memcpy(fixture.state->codeBuffer[plane], routine, size_t(length));
        EXPECT_EQ(WorkersOfRun(&fixture, 1, false), 0);
    }
}

}  // namespace
