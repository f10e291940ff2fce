// What the structural, operator, pixel, constant, coordinate and plain-function templates
// compute, run as real code through the template harness; expectations come from the
// language's definitions written out here in C++.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/compiler/template_harness.h"

namespace {

// The ends of the int32_t range, where the wrapping cases sit: negate, abs and the translated
// division by -1 each give kMin back for kMin, since 2147483648 has no int32_t form.
constexpr int32_t kMin = INT32_MIN;
constexpr int32_t kMax = INT32_MAX;

// Keeps the low 32 bits of a 64-bit result. Callers widen to int64_t before adding or subtracting,
// so the C++ arithmetic itself cannot overflow, and then come here for the 32-bit answer:
// Wrap(int64_t(kMax) + 1) is kMin.
int32_t Wrap(int64_t value) {
    return int32_t(uint32_t(uint64_t(value)));
}

// A deterministic stream of test values, mixing small, byte-sized and full-range numbers.
struct Values {
    // The whole state of the generator. A test that starts from a fixed seed meets the same
    // operands on every run, so a reported failure can be repeated.
    uint32_t seed;
    // A linear congruential step modulo 2^32. Both constants are odd, so the lowest bit merely
    // alternates from call to call; the high bits vary far better, and Any takes its choice of
    // kind from the top three.
    uint32_t Next() {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    }
    // Uses two draws per call, one for the kind and one for the value. Of the eight kinds, 0 and 1
    // give -256..255, 2 and 3 give -100000..100000, 4 gives a raw 32-bit pattern and 5 to 7 pick
    // an edge value.
    int32_t Any() {
        uint32_t pick = Next() >> 29;
        uint32_t bits = Next();
        if (pick < 2) return int32_t(bits % 512) - 256;
        if (pick < 4) return int32_t(bits % 200001) - 100000;
        if (pick == 4) return int32_t(bits);
        const int32_t edges[] = {0, 1, -1, kMin, kMax, kMin + 1, kMax - 1, 255, 256, 65536};
        // The divisor must stay equal to the number of entries in edges; a larger one would read
        // past the array.
        return edges[bits % 10];
    }
};

// Gives "(7, -2)" for two operands and "()" for none. An empty text marks the first operand, which
// works because each number adds at least one character.
std::string Describe(const std::vector<int32_t>& args) {
    std::string text;
    for (int32_t arg : args) text += (text.empty() ? "" : ", ") + std::to_string(arg);
    return "(" + text + ")";
}

// The part of the state that Apply saves, restores and compares, which ends where showDialogNext
// begins. A field moved to that point or beyond would drop out of the comparison between a
// template and its translation.
constexpr size_t kHeadSize = offsetof(FilterState, showDialogNext);

// One expectation: the operands are in push order, so the leftmost source operand comes first and
// {"-", {5, 3}, 2} means 5 - 3.
struct Case {
    const char* name;
    std::vector<int32_t> args;
    int32_t expected;
};

// Fixture around the single FilterState of the process. Tests put inputs into its fields, run a
// template through Apply or the case lists, and read side effects back from the same fields.
// Routines built once for many calls use slots 0 and 1, because Evaluate overwrites slot 3.
class Templates : public testing::Test {
protected:
    // The state outlives each test, so it is cleared here; cells, sliders or random numbers left
    // by an earlier test would otherwise change the results. A failed ASSERT in SetUp keeps the
    // test body from running on a null state.
    void SetUp() override {
        state = HarnessState();
        ASSERT_NE(state, nullptr) << "no FilterState or no executable code buffer";
        ResetState(state);
    }

    // Runs args pushed in order, then the template: the template itself (expecting exactly one
    // value left) and its translation from the same state, which must give the same value and
    // leave the same state.
    int32_t Apply(const char* name, const std::vector<int32_t>& args) {
        // Each operand becomes a Piece through its int32_t constructor, and the template name then
        // goes last through the const char* one, giving the postfix order the templates expect.
        std::vector<Piece> pieces(args.begin(), args.end());
        pieces.push_back(name);
        // One pair of buffers serves every call, so Apply must not be entered again before it has
        // returned.
        static uint8_t before[kHeadSize], after[kHeadSize];
        std::memcpy(before, state, kHeadSize);
        int32_t depth = 0;
        int32_t value = Evaluate(state, pieces, &depth);
        EXPECT_EQ(depth, 1) << name << Describe(args) << " left " << depth << " values";
        // Saved before the restore below, since this copy is then the only record of what the
        // template wrote.
        std::memcpy(after, state, kHeadSize);
        // The translation has to start where the template started. Without this step rnd would
        // draw a second time: after Seed(state, 0) the template gives 10 for 0..255, and the
        // translation would go on to 35.
        std::memcpy(state, before, kHeadSize);
        EXPECT_EQ(ApplyTranslated(name, args), value) << name << Describe(args) << ": the translation differs";
        EXPECT_EQ(std::memcmp(after, state, kHeadSize), 0) << name << Describe(args)
                                                            << ": the translation leaves another state";
        // The state now holds what the translation left, equal to the template's result when the
        // checks pass. One Apply therefore advances the state once, and calls in a row can follow
        // a sequence.
        return value;
    }

    // The translation alone: for operands on which the template itself would trap.
    int32_t ApplyTranslated(const char* name, const std::vector<int32_t>& args) {
        std::vector<Piece> pieces(args.begin(), args.end());
        pieces.push_back(name);
        bool translated = false;
        int32_t value = EvaluateTranslated(state, pieces, &translated);
        EXPECT_TRUE(translated) << name << Describe(args);
        return value;
    }

    // The cases share one state and run in the listed order, so what an earlier put or rst stores
    // is visible to later ones. A mismatch is reported and the rest still run.
    void ExpectCases(const std::vector<Case>& cases) {
        for (const Case& c : cases) EXPECT_EQ(Apply(c.name, c.args), c.expected) << c.name << Describe(c.args);
    }

    void ExpectTranslatedCases(const std::vector<Case>& cases) {
        for (const Case& c : cases)
            EXPECT_EQ(ApplyTranslated(c.name, c.args), c.expected) << c.name << Describe(c.args);
    }

    // Borrowed from HarnessState in SetUp; the fixture does not release it.
    FilterState* state = nullptr;
};


// --- Structure -------------------------------------------------------------------------------

TEST_F(Templates, PrologAndEpilogReturnTheValueAndKeepTheCallersRegisters) {
    // With the cleared state, mix gives 10*3/4 + 20*1/4 = 7 + 5 = 12, scl gives (9-1)*100/(5-1) =
    // 200, and val returns 10 because slider 0 is zero. The last routine pushes 5, 7 and 11 and
    // drops two, leaving 5.
    const std::vector<std::vector<Piece>> routines = {
        {"prolog", 42, "epilog"},
        {"prolog", kMin, "epilog"},
        {"prolog", 10, 20, 3, 4, "mix", "epilog"},      // uses ESI and EBP inside
        {"prolog", 9, 1, 5, 0, 100, "scl", "epilog"},
        {"prolog", 0, 10, 20, "val", "epilog"},
        {"prolog", 5, 7, 11, ",", ",", "epilog"},
    };
    // Matched to routines by position, so a new routine needs its result inserted at the same
    // index.
    const int32_t expected[] = {42, kMin, 12, 200, 10, 5};
    for (size_t k = 0; k < routines.size(); ++k) {
        // Each round rebuilds slot 0. The register check belongs to the latest CallRoutine, so it
        // has to be read before another routine is called.
        ASSERT_GT(BuildRoutine(state, 0, routines[k]), 0);
        EXPECT_EQ(CallRoutine(state, 0), expected[k]) << "routine " << k;
        EXPECT_TRUE(CalleeRegistersKept()) << "routine " << k;
    }
}

TEST_F(Templates, ErrorReturnsZeroAtOnce) {
    // No prolog comes first: error has to return by itself, without a frame having been set up for
    // it.
    ASSERT_GT(BuildRoutine(state, 0, {"error", "epilog"}), 0);
    EXPECT_EQ(CallRoutine(state, 0), 0);
    EXPECT_TRUE(CalleeRegistersKept());
    // Whatever follows it never runs: here a routine that would return 7.
    ASSERT_GT(BuildRoutine(state, 1, {"error", "prolog", 7, "epilog"}), 0);
    EXPECT_EQ(CallRoutine(state, 1), 0);
}

TEST_F(Templates, NumberPushesItsFourBytesAndCommaDropsTheTop) {
    ExpectCases({
        {",", {11, 5}, 11},
        {",", {kMin, kMax}, kMin},
    });
    // In 0x12345678 the four bytes all differ, so a number written in the wrong byte order would
    // come back as another value.
    for (int32_t value : {0, 1, -1, 0x12345678, kMin, kMax}) {
        int32_t depth = 0;
        EXPECT_EQ(Evaluate(state, {value}, &depth), value);
        EXPECT_EQ(depth, 1);
    }
}

// --- Operators -------------------------------------------------------------------------------

TEST_F(Templates, ArithmeticWraps) {
    // Results keep their low 32 bits: 65536 * 65536 is 2^32 and leaves 0, and 0x10001 squared is
    // 0x100020001 and leaves 0x20001.
    ExpectCases({
        {"+", {1, 2}, 3}, {"+", {-5, 3}, -2}, {"+", {kMax, 1}, kMin}, {"+", {kMin, -1}, kMax},
        {"-", {5, 3}, 2}, {"-", {3, 5}, -2}, {"-", {kMin, 1}, kMax}, {"-", {kMax, -1}, kMin},
        {"*", {6, 7}, 42}, {"*", {-6, 7}, -42}, {"*", {65536, 65536}, 0}, {"*", {kMax, 2}, -2},
        {"*", {kMin, -1}, kMin}, {"*", {0x10001, 0x10001}, 0x20001},
        {"negate", {5}, -5}, {"negate", {-7}, 7}, {"negate", {0}, 0}, {"negate", {kMin}, kMin},
    });
}

// The template traps on -2147483648 / -1, whose quotient does not fit; its translation gives
// -2147483648 and remainder 0 there, and agrees with it everywhere else.
TEST_F(Templates, DivisionTruncatesAndItsTranslationNeverTraps) {
    // Apply would execute the template before the translation, so this operand pair goes to the
    // translation alone.
    ExpectTranslatedCases({{"/", {kMin, -1}, kMin}, {"%", {kMin, -1}, 0}});
    // A zero divisor is defined here and gives 0 for both operators. Otherwise the quotient drops
    // its fraction and the remainder takes the sign of the dividend: -7 / 2 is -3 with remainder
    // -1, while 7 / -2 is -3 with remainder 1.
    ExpectCases({
        {"/", {7, 0}, 0}, {"/", {-7, 2}, -3}, {"/", {7, 2}, 3}, {"/", {7, -2}, -3},
        {"/", {-7, -2}, 3}, {"/", {100, 7}, 14}, {"/", {0, 5}, 0}, {"/", {kMin, 0}, 0},
        {"/", {kMax, -1}, -kMax}, {"/", {7, -1}, -7}, {"/", {0, -1}, 0},
        {"/", {-1, -1}, 1}, {"/", {kMin, 1}, kMin}, {"/", {kMin, 2}, -1073741824},
        {"/", {kMin, kMin}, 1}, {"/", {5, kMin}, 0}, {"/", {kMax, kMax}, 1}, {"/", {1, 1}, 1},
        {"%", {7, 0}, 0}, {"%", {-7, 2}, -1}, {"%", {7, 2}, 1}, {"%", {7, -2}, 1},
        {"%", {-7, -2}, -1}, {"%", {100, 7}, 2}, {"%", {kMin, 0}, 0},
        {"%", {7, -1}, 0}, {"%", {-7, -1}, 0}, {"%", {kMin, 3}, -2}, {"%", {kMax, kMin}, kMax},
        {"%", {kMin, kMax}, -1}, {"%", {5, 1}, 0},
    });
    // Every divisor near the special ones, against C++'s own truncating division.
    for (int32_t a : {kMin, kMin + 1, -1000, -7, -1, 0, 1, 7, 1000, kMax}) {
        for (int32_t b : {kMin, kMin + 1, -3, -2, -1, 0, 1, 2, 3, kMax}) {
            // C++ leaves a / 0 and kMin / -1 undefined, so neither may be evaluated here. Division
            // by -1 is done as a 64-bit negation: for kMin that is 2147483648, which Wrap turns
            // back into kMin.
            int32_t quotient = b == 0 ? 0 : (b == -1 ? Wrap(-int64_t(a)) : a / b);
            int32_t remainder = (b == 0 || b == -1) ? 0 : a % b;
            // The one pair in this grid whose quotient does not fit; the conditional below keeps
            // the template from running on it.
            const bool traps = a == kMin && b == -1;
            EXPECT_EQ(traps ? ApplyTranslated("/", {a, b}) : Apply("/", {a, b}), quotient) << a << " / " << b;
            EXPECT_EQ(traps ? ApplyTranslated("%", {a, b}) : Apply("%", {a, b}), remainder) << a << " % " << b;
        }
    }
}

TEST_F(Templates, BitwiseOperatorsAndShifts) {
    // Only the low five bits of a shift count matter: 33 shifts by 1, 32 by 0 and -1 by 31. The
    // right shift fills with zeros even for negative values, so -8 >> 1 is 0xFFFFFFF8 >> 1 =
    // 0x7FFFFFFC = 2147483644.
    ExpectCases({
        {"&", {0xF0F0, 0xFF00}, 0xF000}, {"&", {-1, 0x1234}, 0x1234}, {"&", {kMin, -1}, kMin},
        {"|", {0xF0F0, 0x0F00}, 0xFFF0}, {"|", {kMin, 1}, kMin + 1},
        {"^", {0xFF00, 0x0FF0}, 0xF0F0}, {"^", {-1, 1}, -2},
        {"~", {0}, -1}, {"~", {0x0F0F0F0F}, Wrap(0xF0F0F0F0u)}, {"~", {kMin}, kMax},
        {"<<", {1, 33}, 2}, {"<<", {1, 31}, kMin}, {"<<", {1, 32}, 1}, {"<<", {3, -1}, kMin},
        {"<<", {-1, 4}, -16}, {"<<", {5, 0}, 5},
        {">>", {-8, 1}, 2147483644}, {">>", {-1, 28}, 15}, {">>", {-1, 32}, -1},
        {">>", {kMin, 31}, 1}, {">>", {256, 4}, 16}, {">>", {-1, 63}, 1}, {">>", {-1, -1}, 1},
    });
}

TEST_F(Templates, ComparisonsAreSignedAndGiveOneOrZero) {
    // 0 and 256 share their low byte, so a comparison of bytes would call them equal. The pairs of
    // -1 and 1 tell signed from unsigned order, since as unsigned numbers -1 is the larger.
    ExpectCases({
        {"==", {4, 4}, 1}, {"==", {4, 5}, 0}, {"==", {kMin, kMin}, 1}, {"==", {0, 256}, 0},
        {"!=", {4, 4}, 0}, {"!=", {4, 5}, 1}, {"!=", {0, 256}, 1}, {"!=", {kMin, kMin}, 0},
        {"<", {3, 5}, 1}, {"<", {5, 3}, 0}, {"<", {4, 4}, 0}, {"<", {-1, 1}, 1}, {"<", {1, -1}, 0},
        {"<", {kMin, kMax}, 1}, {"<", {kMax, kMin}, 0},
        {"<=", {4, 4}, 1}, {"<=", {5, 4}, 0}, {"<=", {-1, 1}, 1}, {"<=", {1, -1}, 0},
        {"<=", {kMin, kMin}, 1},
        {">", {5, 3}, 1}, {">", {3, 5}, 0}, {">", {4, 4}, 0}, {">", {1, -1}, 1}, {">", {-1, 1}, 0},
        {">", {kMax, kMin}, 1},
        {">=", {4, 4}, 1}, {">=", {3, 4}, 0}, {">=", {1, -1}, 1}, {">=", {-1, 1}, 0},
        {">=", {kMin, kMax}, 0},
    });
}

TEST_F(Templates, LogicalOperatorsTestTheWholeValue) {
    // 256 and kMin have a zero low byte yet count as true. 256 && 512 must give 1 although the two
    // have no bit in common, so a plain bitwise and would fail; 7 || 9 must give exactly 1, not
    // the combined bits.
    ExpectCases({
        {"!", {5}, 0}, {"!", {0}, 1}, {"!", {256}, 0}, {"!", {kMin}, 0}, {"!", {-1}, 0},
        {"&&", {2, 3}, 1}, {"&&", {0, 3}, 0}, {"&&", {3, 0}, 0}, {"&&", {0, 0}, 0},
        {"&&", {256, 512}, 1}, {"&&", {kMin, 1}, 1}, {"&&", {-1, -1}, 1}, {"&&", {1, 256}, 1},
        {"||", {0, 0}, 0}, {"||", {0, 256}, 1}, {"||", {256, 0}, 1}, {"||", {kMin, 0}, 1},
        {"||", {0, kMin}, 1}, {"||", {1, 1}, 1}, {"||", {7, 9}, 1},
    });
}

TEST_F(Templates, ChooseTakesTheSecondOrThirdOperand) {
    // The condition is pushed first, then the two values; a nonzero condition, negative ones
    // included, selects the first of the two.
    ExpectCases({
        {"?", {1, 2, 3}, 2}, {"?", {0, 2, 3}, 3}, {"?", {-1, 2, 3}, 2}, {"?", {256, 2, 3}, 2},
        {"?", {kMin, 2, 3}, 2}, {"?", {0, kMin, kMax}, kMax}, {"?", {5, kMin, kMax}, kMin},
    });
    // Both branches were computed: their side effects happen whatever the condition.
    int32_t depth = 0;
    // put leaves the value it stored on the stack. So 7 goes to cell 1, 8 to cell 2, and the stack
    // is 0, 7, 8 when the choice is made; the zero condition picks 8, although cell 1 has been
    // written as well.
    EXPECT_EQ(Evaluate(state, {0, 7, 1, "put", 8, 2, "put", "?"}, &depth), 8);
    EXPECT_EQ(depth, 1);
    EXPECT_EQ(state->cells[1], 7);
    EXPECT_EQ(state->cells[2], 8);
}

// --- Pixel values, constants, coordinates ----------------------------------------------------

TEST_F(Templates, PixelValuesReadTheirPlanes) {
    // Each plane gets its own value, so a read from the wrong plane shows up in the result: plane
    // 2 holds 1022 and plane 3 holds 1033.
    for (int k = 0; k < 16; ++k) state->pixel[k] = 1000 + 11 * k;
    ExpectCases({
        {"r", {}, 1000}, {"g", {}, 1011}, {"b", {}, 1022}, {"a", {}, 1033},
    });
    // The plane that c reads is z - zmin: z 9 with zmin 2 reads plane 7. The rows keep that
    // difference within 0..15, the planes filled above.
    struct { int32_t z, zmin; int plane; } planes[] = {
        {0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}, {3, 1, 2}, {15, 0, 15}, {5, 5, 0}, {9, 2, 7},
    };
    for (const auto& p : planes) {
        state->z = p.z;
        state->zmin = p.zmin;
        EXPECT_EQ(Apply("c", {}), state->pixel[p.plane]) << "z " << p.z << ", zmin " << p.zmin;
    }
}

TEST_F(Templates, WeightedSumsTruncateTowardZero) {
    // Weights in 1/256. Those of i add up to 255, so white gives 255*255/256 = 254 rather than
    // 255; those of u and v add up to 0, so a grey pixel gives 0.
    struct { const char* name; int32_t wr, wg, wb; } sums[] = {
        {"i", 76, 150, 29}, {"u", -19, -37, 56}, {"v", 78, -65, -13},
    };
    const int32_t levels[] = {0, 1, 2, 3, 127, 128, 200, 254, 255};
    for (const auto& sum : sums) {
        // The routine reads the pixel from the state when it runs, so one build serves the 729
        // colours below. CallRoutine runs only the template; the Apply calls further down also
        // check the translation.
        ASSERT_GT(BuildRoutine(state, 1, {"prolog", sum.name, "epilog"}), 0);
        for (int32_t r : levels)
            for (int32_t g : levels)
                for (int32_t b : levels) {
                    state->pixel[0] = r;
                    state->pixel[1] = g;
                    state->pixel[2] = b;
                    int32_t expected = (sum.wr * r + sum.wg * g + sum.wb * b) / 256;  // C++ truncates
                    EXPECT_EQ(CallRoutine(state, 1), expected) << sum.name << "(" << r << ", " << g << ", " << b << ")";
                }
    }
    state->pixel[0] = state->pixel[1] = state->pixel[2] = 255;
    EXPECT_EQ(Apply("i", {}), 254);
    for (int32_t grey : {1, 100, 255}) {
        state->pixel[0] = state->pixel[1] = state->pixel[2] = grey;
        EXPECT_EQ(Apply("u", {}), 0) << grey;
        EXPECT_EQ(Apply("v", {}), 0) << grey;
    }
    // Negative sums: floor would give one less.
    state->pixel[0] = 255, state->pixel[1] = 255, state->pixel[2] = 0;
    // -56*255 = -14280, and divided by 256 that is about -55.8, so truncation gives -55 and floor
    // would give -56.
    EXPECT_EQ(Apply("u", {}), -55);
    state->pixel[0] = 0, state->pixel[1] = 255, state->pixel[2] = 255;
    EXPECT_EQ(Apply("v", {}), -77);
    state->pixel[0] = 0, state->pixel[1] = 1, state->pixel[2] = 0;
    // The sum is -65, less than one whole unit of 256, so it truncates to 0 where floor would give
    // -1.
    EXPECT_EQ(Apply("v", {}), 0);
}

TEST_F(Templates, ConstantsAndCoordinates) {
    // Nine different values, so a template that reads a neighbouring field, or mixes up the
    // upper-case and lower-case names, returns a number that gives it away.
    state->x = 11, state->xmin = 12, state->X = 13;
    state->y = 14, state->ymin = 15, state->Y = 16;
    state->z = 17, state->zmin = 18, state->Z = 19;
    ExpectCases({
        {"R", {}, 255}, {"G", {}, 255}, {"B", {}, 255}, {"A", {}, 255}, {"I", {}, 255},
        {"U", {}, 255}, {"V", {}, 255}, {"C", {}, 255}, {"D", {}, 1024}, {"rmin", {}, 0},
        {"tmax", {}, 1},
        {"x", {}, 11}, {"xmin", {}, 12}, {"X", {}, 13}, {"y", {}, 14}, {"ymin", {}, 15},
        {"Y", {}, 16}, {"z", {}, 17}, {"zmin", {}, 18}, {"Z", {}, 19},
    });
}

// --- Plain functions -------------------------------------------------------------------------

TEST_F(Templates, MinMaxAbsAddSubDif) {
    // add caps its sum at the third operand and sub keeps its difference from falling below it,
    // but both wrap first: kMax + 1 is already kMin when add compares it with 0. dif takes the
    // absolute value of a wrapped difference, so a distance of 2^31 comes out as kMin.
    ExpectCases({
        {"min", {3, 5}, 3}, {"min", {5, 3}, 3}, {"min", {-1, 1}, -1}, {"min", {kMin, kMax}, kMin},
        {"min", {kMax, kMin}, kMin}, {"min", {4, 4}, 4},
        {"max", {3, 5}, 5}, {"max", {5, 3}, 5}, {"max", {-1, 1}, 1}, {"max", {kMin, kMax}, kMax},
        {"max", {kMax, kMin}, kMax}, {"max", {-4, -4}, -4},
        {"abs", {5}, 5}, {"abs", {-5}, 5}, {"abs", {0}, 0}, {"abs", {kMax}, kMax},
        {"abs", {-kMax}, kMax}, {"abs", {kMin}, kMin},
        {"add", {200, 100, 255}, 255}, {"add", {100, 100, 255}, 200}, {"add", {-5, 2, 0}, -3},
        {"add", {kMax, 1, 0}, kMin}, {"add", {1, 2, -10}, -10},
        {"sub", {10, 20, 0}, 0}, {"sub", {20, 10, 0}, 10}, {"sub", {kMin, 1, 0}, kMax},
        {"sub", {5, 1, 100}, 100}, {"sub", {-5, 1, -10}, -6},
        {"dif", {3, 10}, 7}, {"dif", {10, 3}, 7}, {"dif", {-3, 3}, 6}, {"dif", {5, 5}, 0},
        {"dif", {kMin, 0}, kMin}, {"dif", {kMax, -1}, kMin}, {"dif", {-1, kMax}, kMin},
    });
}

// mix and scl as defined: 32-bit differences, 64-bit products, each quotient truncated; a
// quotient that does not fit 32 bits has no defined result (fits = false).
int32_t MixReference(int32_t a, int32_t b, int32_t c, int32_t d, bool* fits) {
    *fits = true;
    // Must come before the divisions. fits stays true, because a zero divisor has a defined result
    // of 0 and the template can be run on it.
    if (d == 0) return 0;
    // The two quotients are truncated one by one: {7, 3, 1, 2} gives 3 + 1 = 4, while dividing the
    // combined sum of 10 by 2 would give 5. Products of two 32-bit factors fit int64_t.
    int64_t first = int64_t(a) * c / d;
    int64_t second = int64_t(b) * Wrap(int64_t(d) - c) / d;
    *fits = first == int32_t(first) && second == int32_t(second);
    // Each quotient can fit on its own while their sum does not; the sum simply wraps and is not
    // counted as an overflow.
    return Wrap(first + second);
}

// Maps a from the range b..c onto d..e without clamping: {300, 0, 255, -10, 10} gives 300*20/255 =
// 23, then 23 - 10 = 13. The three differences wrap to 32 bits before the 64-bit product is
// formed.
int32_t ScaleReference(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, bool* fits) {
    *fits = true;
    int32_t range = Wrap(int64_t(c) - b);
    // An empty source range gives 0, not the lower target bound: {5, 3, 3, 10, 20} returns 0
    // rather than 10.
    if (range == 0) return 0;
    int64_t quotient = int64_t(Wrap(int64_t(a) - b)) * Wrap(int64_t(e) - d) / range;
    *fits = quotient == int32_t(quotient);
    return Wrap(d + quotient);
}

TEST_F(Templates, MixAndScaleGiveTheDefinedValues) {
    ExpectCases({
        {"mix", {200, 100, 64, 256}, 125}, {"mix", {200, 100, 0, 256}, 100},
        {"mix", {200, 100, 256, 256}, 200}, {"mix", {1, 2, 3, 0}, 0}, {"mix", {kMax, kMax, 5, 0}, 0},
        {"mix", {7, 3, 1, 2}, 4}, {"mix", {-7, -3, 1, 2}, -4}, {"mix", {200, 100, 64, -256}, 75},
        {"mix", {1000000, 1000000, 1000000, 1000000}, 1000000},   // products beyond 32 bits
        {"mix", {kMin, 0, 1, 1}, kMin},
        {"scl", {128, 0, 255, 0, 100}, 50}, {"scl", {300, 0, 255, -10, 10}, 13},
        {"scl", {5, 3, 3, 10, 20}, 0}, {"scl", {0, 0, 255, 0, 100}, 0},
        {"scl", {255, 0, 255, 0, 100}, 100}, {"scl", {-1, 0, 255, 0, 100}, 0},
        {"scl", {-3, 0, 255, 0, 100}, -1}, {"scl", {10, 20, 0, 0, 100}, 50},
        {"scl", {100000, 0, 100000, 0, 100000}, 100000},
    });
    // Full-range operands often produce quotients that do not fit. On those only the translation
    // runs, its value is dropped, and the check is that it exists and returns.
    Values values{12345};
    for (int k = 0; k < 3000; ++k) {
        // Declarators are evaluated left to right, so the stream hands out the same five operands
        // each time. mix uses the first four and scl all five.
        int32_t a = values.Any(), b = values.Any(), c = values.Any(), d = values.Any(), e = values.Any();
        bool fits = false;
        int32_t expected = MixReference(a, b, c, d, &fits);
        if (fits) EXPECT_EQ(Apply("mix", {a, b, c, d}), expected) << "mix" << Describe({a, b, c, d});
        else ApplyTranslated("mix", {a, b, c, d});
        expected = ScaleReference(a, b, c, d, e, &fits);
        if (fits) EXPECT_EQ(Apply("scl", {a, b, c, d, e}), expected) << "scl" << Describe({a, b, c, d, e});
        else ApplyTranslated("scl", {a, b, c, d, e});
    }
}

TEST_F(Templates, MixAndScaleTranslationsSurviveQuotientsBeyond32Bits) {
    // The templates trap on each of these in their 64-by-32-bit signed division; from the
    // translation any value may come back, but it must return (a translation keeps the stack
    // in order, or there is none to run).
    const std::vector<std::vector<int32_t>> mixes = {
        {kMax, kMax, kMax, 1}, {kMin, kMin, kMin, 1}, {kMin, 0, kMin, -1}, {kMax, 0, kMax, 2},
        {kMin, kMin, kMax, -1}, {kMax, 1, kMin, 3}, {65536, 65536, 65536, 1},
    };
    // The return value is ignored on purpose; ApplyTranslated still reports a missing translation.
    for (const auto& args : mixes) ApplyTranslated("mix", args);
    const std::vector<std::vector<int32_t>> scales = {
        {kMax, 0, 1, 0, kMax}, {kMin, 0, 1, 0, kMax}, {kMin, 0, -1, 0, kMin}, {kMax, kMin, 1, kMin, kMax},
        {0, kMin, kMax, kMin, kMax}, {kMin, kMax, 0, 0, 1}, {kMax, 0, -1, kMax, kMin},
    };
    for (const auto& args : scales) ApplyTranslated("scl", args);
    // The boundary quotient -2^31 still fits and is exact.
    EXPECT_EQ(Apply("scl", {kMin, 0, 1, 0, 1}), kMin);
    EXPECT_EQ(Apply("mix", {kMin, 0, 1, 1}), kMin);
}

// The double root is only a first guess, corrected in integers in both directions. root is 64 bits
// wide so that (root + 1) squared cannot overflow, even at 65536 squared.
uint32_t FloorSqrt(uint32_t a) {
    uint64_t root = uint64_t(std::sqrt(double(a)));
    while (root * root > a) --root;
    while ((root + 1) * (root + 1) <= a) ++root;
    return uint32_t(root);
}

TEST_F(Templates, SqrGivesTheFloorOfTheRoot) {
    // Inputs up to 1, negative ones included, come back unchanged, so -5 gives -5 and not an error
    // value.
    ExpectCases({
        {"sqr", {99}, 9}, {"sqr", {100}, 10}, {"sqr", {-5}, -5}, {"sqr", {0}, 0}, {"sqr", {1}, 1},
        {"sqr", {2}, 1}, {"sqr", {3}, 1}, {"sqr", {4}, 2}, {"sqr", {kMin}, kMin},
        {"sqr", {kMax}, 46340},
    });
    // Taking the operand from x lets one routine serve the whole sweep; a pushed number would need
    // a new build for each value.
    ASSERT_GT(BuildRoutine(state, 1, {"prolog", "x", "sqr", "epilog"}), 0);
    // Reports a mismatch itself and returns whether the root was right, so that the loops can
    // count failures.
    auto check = [&](int32_t a) {
        state->x = a;
        int32_t expected = a <= 1 ? a : int32_t(FloorSqrt(uint32_t(a)));
        int32_t got = CallRoutine(state, 1);
        if (got != expected) ADD_FAILURE() << "sqr(" << a << ") = " << got << ", not " << expected;
        return got == expected;
    };
    // The loops stop once ten roots are wrong; the first one alone covers more than a million
    // values and could otherwise flood the output.
    int failures = 0;
    for (int32_t a = -1000; a <= (1 << 20) && failures < 10; ++a) failures += !check(a);
    // The floor changes exactly at a square, so its neighbours are tested too. This takes over at
    // 1024 squared, where the full sweep ends. 46340 squared still fits; 46341 squared is
    // 2147488281, above kMax, and is filtered out.
    for (int64_t root = 1024; root <= 46341 && failures < 10; ++root) {
        int64_t square = root * root;
        for (int64_t a : {square - 1, square, square + 1})
            if (a <= kMax) failures += !check(int32_t(a));
    }
    Values values{99};
    // The shift clears the sign bit, leaving values from 0 to kMax.
    for (int k = 0; k < 100000 && failures < 10; ++k) failures += !check(int32_t(values.Next() >> 1));
    // Stops short of kMax because stepping a beyond it would overflow a signed int; the last value
    // gets its own check below.
    for (int32_t a = kMax - 100000; a < kMax && failures < 10; ++a) failures += !check(a);
    check(kMax);
}

TEST_F(Templates, CtlValAndMapReadTheirTablesWithinRange) {
    const int32_t sliders[8] = {0, 255, 128, 7, -5, 100, 200, 64};
    std::memcpy(state->ctl, sliders, sizeof sliders);
    std::vector<Case> cases;
    // An index outside 0..7 must give 0. The range test comes first in the expression, so sliders
    // is not read out of bounds while the cases are built.
    for (int32_t index : {kMin, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 256, kMax})
        cases.push_back({"ctl", {index}, index >= 0 && index <= 7 ? sliders[index] : 0});
    ExpectCases(cases);

    // A slider blends from the second operand at 0 to the third at 255. Slider 2 holds 128, so {2,
    // 10, 20} gives 10 + 128*10/255 = 10 + 5 = 15.
    ExpectCases({
        {"val", {2, 10, 20}, 15}, {"val", {2, 100, 0}, 50}, {"val", {8, 10, 20}, 0},
        {"val", {-1, 10, 20}, 0}, {"val", {kMin, 10, 20}, 0}, {"val", {1, 10, 20}, 20},
        {"val", {0, 10, 20}, 10},
    });
    Values values{7};
    for (int k = 0; k < 2000; ++k) {
        // Runs from -1 to 8, one step past the sliders on either side.
        int32_t index = int32_t(values.Next() % 10) - 1, b = values.Any(), c = values.Any();
        int32_t expected = 0;
        // Unlike mix and scl, val keeps only 32 bits of the product before dividing. With slider
        // 255 and a difference of 16777216 the product 4278190080 wraps to -16777216, and the
        // division gives -65793.
        if (index >= 0 && index <= 7)
            expected = Wrap(int64_t(b) + Wrap(int64_t(sliders[index]) * Wrap(int64_t(c) - b)) / 255);
        EXPECT_EQ(Apply("val", {index, b, c}), expected) << "val" << Describe({index, b, c});
    }

    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 256; ++j) state->mapTable[i][j] = uint8_t(i * 97 + j * 31 + 200);
    cases.clear();
    // The two operands treat bad values differently: a table number outside 0..3 gives 0, while a
    // position is clamped to 0..255, so {1, 256} reads the last entry of table 1.
    for (int32_t map : {kMin, -1, 0, 1, 2, 3, 4, kMax})
        for (int32_t at : {kMin, -1, 0, 1, 127, 128, 200, 254, 255, 256, kMax}) {
            int32_t clamped = at < 0 ? 0 : (at > 255 ? 255 : at);
            cases.push_back({"map", {map, at}, map >= 0 && map <= 3 ? state->mapTable[map][clamped] : 0});
        }
    ExpectCases(cases);
}

TEST_F(Templates, GetPutAndRstUseTheirFields) {
    // Outside 0..255 get hands its operand back, so 300 gives 300, and put returns its value
    // without storing it. Cell 3 is still zero from the reset.
    ExpectCases({
        {"get", {300}, 300}, {"get", {-7}, -7}, {"get", {256}, 256}, {"get", {kMin}, kMin},
        {"get", {3}, 0}, {"put", {43, 256}, 43}, {"put", {43, -1}, 43}, {"put", {43, kMin}, 43},
    });
    // The three out-of-range puts above must have left the cells untouched.
    for (int k = 0; k < kCellCount; ++k) EXPECT_EQ(state->cells[k], 0) << "cell " << k;
    int32_t depth = 0;
    // put stores 42 and leaves it on the stack, the comma drops it, and get then has to fetch it
    // from cell 3.
    EXPECT_EQ(Evaluate(state, {42, 3, "put", ",", 3, "get"}, &depth), 42);
    EXPECT_EQ(depth, 1);
    EXPECT_EQ(Apply("put", {-9, 0}), -9);
    EXPECT_EQ(Apply("put", {kMin, 255}), kMin);
    EXPECT_EQ(Apply("get", {0}), -9);
    EXPECT_EQ(Apply("get", {255}), kMin);
    for (int k = 0; k < kCellCount; ++k)
        EXPECT_EQ(state->cells[k], k == 0 ? -9 : k == 3 ? 42 : k == 255 ? kMin : 0) << "cell " << k;

    // A marker value: rst records its operand in rstSeed and gives 0, but must leave rndSeed
    // alone.
    state->rndSeed = 777;
    EXPECT_EQ(Apply("rst", {12345}), 0);
    EXPECT_EQ(state->rstSeed, 12345);
    EXPECT_EQ(Apply("rst", {kMin}), 0);
    EXPECT_EQ(state->rstSeed, kMin);
    EXPECT_EQ(state->rndSeed, 777);
}

// --- The random generator --------------------------------------------------------------------

struct RandomModel {
    // Cursors into entries 1..55, moved before use, so the first draw works on entries 1 and 32.
    int32_t next = 0, nextP = 31;
    int32_t table[kRandomTableSize] = {};

    // Expected behaviour of rnd. The cursors and the table advance before the range is looked at,
    // so a draw that returns 0 for a bad range still uses up one step.
    int32_t Draw(int32_t a, int32_t b) {
        // Wraps from 55 to 1, so entry 0 is never touched.
        nextP = nextP + 1 == 56 ? 1 : nextP + 1;
        next = next + 1 == 56 ? 1 : next + 1;
        table[next] = Wrap(int64_t(table[next]) - table[nextP]);
        uint32_t v = uint32_t(table[next]);
        // The span wraps as well: {kMin, kMax} becomes -1 and is treated like a reversed range,
        // giving 0. {0, kMax} is valid, and its span + 1 is 2^31, which is why the modulo is done
        // unsigned.
        int32_t span = Wrap(int64_t(b) - a);
        if (span < 0) return 0;
        return Wrap(int64_t(a) + v % (uint32_t(span) + 1));
    }
};

// The subtractive seeding, from its definition, for the known sequences.
void Seed(FilterState* state, int32_t seed) {
    // Only the low 15 bits of the seed count. The index 21*i % 55 below reaches each entry from 1
    // to 54 exactly once, because 21 and 55 share no factor: 21, 42, 8 and so on.
    int32_t mj = Wrap(161803398 - int64_t(seed & 0x7FFF)), mk = 1;
    state->rndTable[55] = mj;
    for (int i = 1; i <= 54; ++i) {
        state->rndTable[(21 * i) % 55] = mk;
        int32_t next = Wrap(int64_t(mj) - mk);
        mj = mk;
        mk = next;
    }
    // Works in place, so the order matters: entry 1 subtracts entry 32, still from the previous
    // round, while entry 25 subtracts entry 1, already updated in this one.
    for (int round = 0; round < 4; ++round)
        for (int i = 1; i <= 55; ++i)
            state->rndTable[i] = Wrap(int64_t(state->rndTable[i]) - state->rndTable[1 + (i + 30) % 55]);
    state->rndNext = 0;
    state->rndNextP = 31;
}

TEST_F(Templates, RndFollowsTheSubtractiveGenerator) {
    RandomModel model;
    Values values{2024};
    // Model and state start from one table with the same cursors; entry 0 stays zero in both.
    for (int k = 1; k < kRandomTableSize; ++k) model.table[k] = int32_t(values.Next());
    std::memcpy(state->rndTable, model.table, sizeof model.table);
    state->rndNext = 0;
    state->rndNextP = 31;
    const std::vector<std::vector<int32_t>> ranges = {
        {0, 255}, {7, 3}, {5, 5}, {-10, 10}, {0, kMax}, {kMin, kMax}, {kMin, -1}, {0, 0},
        {1000, 1000000}, {-1, 0}, {kMax - 1, kMax}, {0, 1},
    };
    // Twelve ranges taken twenty times. With 240 draws each cursor passes the end of the table
    // four times.
    for (int draw = 0; draw < 240; ++draw) {
        const std::vector<int32_t>& range = ranges[size_t(draw) % ranges.size()];
        int32_t expected = model.Draw(range[0], range[1]);
        // Fatal, because once model and state have parted the later draws would fail as well and
        // hide the first difference.
        ASSERT_EQ(Apply("rnd", range), expected) << "draw " << draw << " rnd" << Describe(range);
        ASSERT_EQ(state->rndNext, model.next) << "draw " << draw;
        ASSERT_EQ(state->rndNextP, model.nextP) << "draw " << draw;
        ASSERT_EQ(std::memcmp(state->rndTable, model.table, sizeof model.table), 0) << "draw " << draw;
        // Measured in 64 bits, {kMin, kMax} counts as a proper range, and its result 0 does lie
        // inside. {7, 3} is left out, since its 0 does not.
        if (range[1] - int64_t(range[0]) >= 0) {
            EXPECT_GE(expected, range[0]);
            EXPECT_LE(expected, range[1]);
        }
    }
}

TEST_F(Templates, RndEdgeCasesAndKnownSequences) {
    Seed(state, 0);
    state->rndTable[0] = 0x5A5A5A5A;  // never used
    // A reversed range gives 0 yet moves both cursors, as the next two checks show.
    EXPECT_EQ(Apply("rnd", {7, 3}), 0);
    EXPECT_EQ(state->rndNext, 1);
    EXPECT_EQ(state->rndNextP, 32);
    EXPECT_EQ(Apply("rnd", {5, 5}), 5);
    EXPECT_EQ(state->rndNext, 2);
    EXPECT_EQ(state->rndTable[0], 0x5A5A5A5A);

    // After seeding with 0, and with 1.
    Seed(state, 0);
    // Each Apply moves the generator one draw on, so the loop walks along the sequence.
    for (int32_t expected : {10, 35, 106, 115, 158, 111, 120, 91})
        EXPECT_EQ(Apply("rnd", {0, 255}), expected);
    Seed(state, 1);
    for (int32_t expected : {148, 64, 179, 0}) EXPECT_EQ(Apply("rnd", {0, 255}), expected);

    // The first draw uses entries 1 and 32 and writes entry 1 only.
    Seed(state, 0);
    int32_t table[kRandomTableSize];
    std::memcpy(table, state->rndTable, sizeof table);
    Apply("rnd", {0, 255});
    for (int k = 0; k < kRandomTableSize; ++k)
        EXPECT_EQ(state->rndTable[k], k == 1 ? Wrap(int64_t(table[1]) - table[32]) : table[k]) << k;
}

// --- Stack discipline and side effects -------------------------------------------------------

struct Arity {
    const char* name;
    // How many values the template takes off the stack; each one puts a single value back.
    int count;
};

// Every template with operands; the variables and constants take none.
const Arity kArities[] = {
    {"?", 3}, {"!", 1}, {"&&", 2}, {"||", 2}, {"~", 1}, {"&", 2}, {"|", 2}, {"^", 2}, {"==", 2},
    {"!=", 2}, {"<", 2}, {"<=", 2}, {">", 2}, {">=", 2}, {"<<", 2}, {">>", 2}, {"negate", 1},
    {"+", 2}, {"-", 2}, {"*", 2}, {"/", 2}, {"%", 2},
    {"r", 0}, {"g", 0}, {"b", 0}, {"a", 0}, {"c", 0}, {"i", 0}, {"u", 0}, {"v", 0},
    {"R", 0}, {"G", 0}, {"B", 0}, {"A", 0}, {"I", 0}, {"U", 0}, {"V", 0}, {"C", 0}, {"D", 0},
    {"x", 0}, {"y", 0}, {"z", 0}, {"X", 0}, {"Y", 0}, {"Z", 0}, {"xmin", 0}, {"ymin", 0},
    {"zmin", 0}, {"rmin", 0}, {"tmax", 0},
    {"min", 2}, {"max", 2}, {"abs", 1}, {"add", 3}, {"sub", 3}, {"dif", 2}, {"mix", 4},
    {"scl", 5}, {"sqr", 1}, {"rnd", 2}, {"rst", 1}, {"ctl", 1}, {"val", 3}, {"map", 2},
    {"get", 1}, {"put", 2},
};

// Operands whose quotient does not fit 32 bits, on which the template traps in idiv.
bool QuotientOverflows(const std::string& name, const std::vector<int32_t>& args) {
    // Uses the reference functions only for their fits flag. The name is tested before args is
    // indexed, so templates with fewer operands are safe to pass and simply give false.
    bool fits = true;
    if (name == "/" || name == "%") fits = !(args[0] == kMin && args[1] == -1);
    if (name == "mix") MixReference(args[0], args[1], args[2], args[3], &fits);
    if (name == "scl") ScaleReference(args[0], args[1], args[2], args[3], args[4], &fits);
    return !fits;
}

TEST_F(Templates, EveryTemplatePopsItsOperandsPushesOneAndWritesOnlyItsFields) {
    const int32_t fills[] = {0, 1, -1, 2, 3, 255, 256, kMin, kMax};
    // Ends at the code buffers, since Evaluate writes its routine into one of them and a wider
    // comparison would always differ.
    static uint8_t before[offsetof(FilterState, codeBuffer)];
    for (const Arity& t : kArities) {
        for (int32_t fill : fills) {
            for (bool vary : {false, true}) {
                // The 11 lies beneath the operands as a guard. For "+" on 2 and 2 the stack goes
                // 11, 2, 2, then 11, 4, and the comma leaves 11; a template that pops or pushes a
                // wrong number of values changes the depth or what is on top.
                std::vector<Piece> pieces = {11};
                std::vector<int32_t> args;
                for (int k = 0; k < t.count; ++k) {
                    args.push_back(vary ? fill + k : fill);
                    pieces.push_back(args.back());
                }
                pieces.push_back(t.name);
                pieces.push_back(",");
                if (QuotientOverflows(t.name, args)) continue;  // the translation's own test covers these
                // Taken anew for each run, because the state is not reset in between and earlier
                // puts and draws remain in it.
                std::memcpy(before, state, sizeof before);
                int32_t depth = 0;
                EXPECT_EQ(Evaluate(state, pieces, &depth), 11) << t.name << Describe(args);
                EXPECT_EQ(depth, 1) << t.name << Describe(args);
                // Only rnd, put and rst change the state, each its own fields.
                std::string name = t.name;
                // The fields a template may change are copied into the snapshot, so the comparison
                // below passes over them. For rnd this is the whole stretch from rndNext up to
                // mapTable; a field placed between the two would go unchecked for rnd.
                if (name == "rnd") {
                    std::memcpy(before + offsetof(FilterState, rndNext),
                                reinterpret_cast<uint8_t*>(state) + offsetof(FilterState, rndNext),
                                offsetof(FilterState, mapTable) - offsetof(FilterState, rndNext));
                } else if (name == "put") {
                    std::memcpy(before + offsetof(FilterState, cells), state->cells, sizeof state->cells);
                } else if (name == "rst") {
                    std::memcpy(before + offsetof(FilterState, rstSeed), &state->rstSeed, 4);
                }
                EXPECT_EQ(std::memcmp(before, state, sizeof before), 0)
                    << t.name << Describe(args) << " wrote outside its fields";
            }
        }
    }
}

}  // namespace
