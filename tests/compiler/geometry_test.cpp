// The geometry and sampling templates run alone on a filter state: the edge
// cases of their definitions, a plain C++ model of the same definitions over
// thousands of arguments, and image reads next to no-access pages.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "records/filter_state.h"
#include "hostkit/hostkit.h"
#include "tests/compiler/template_harness.h"

namespace {

// ---------------------------------------------------------------------------
// Running one template: "prolog", a "number" per argument, the template. Every
// call must leave exactly its one result on the operand stack.

struct LastCall {
    const char* name;
    // Ten is the largest argument count used here: "cnv" takes nine weights and a divisor.
    int32_t args[10];
    int count;
};
LastCall lastCall;
// Set just around the two evaluations in Eval, so that ReportFault leaves exceptions raised
// elsewhere to their usual handlers.
bool inTemplate = false;
// Counts wrong stack depths and disagreements between template and translation together. Messages
// stop after five, so that one broken template does not flood the log over thousands of calls.
int stackFaults = 0;

// The template's own code and then its translation, which must agree; "cnv"
// by -1 only as translated, since the template traps on a sum of
// -2147483648 there.
int32_t Eval(FilterState* state, const char* name, std::initializer_list<int32_t> args) {
    std::vector<Piece> pieces(args.begin(), args.end());
    pieces.emplace_back(name);
    // The call is recorded before it runs, because ReportFault has no other way to learn which
    // template and arguments were active when a fault strikes.
    lastCall.name = name;
    lastCall.count = 0;
    for (int32_t a : args) lastCall.args[lastCall.count++] = a;
    // The name is compared first, so a call without arguments, such as "d", never indexes
    // args[-1].
    const bool mayTrap = std::string(name) == "cnv" && lastCall.args[lastCall.count - 1] == -1;
    // The depth starts at 1 so that a call which skips the template passes the depth check below.
    int32_t depth = 1, result = 0;
    inTemplate = true;
    if (!mayTrap) result = Evaluate(state, pieces, &depth);
    bool translated = false;
    int32_t translation = EvaluateTranslated(state, pieces, &translated);
    inTemplate = false;
    if (depth != 1 && ++stackFaults <= 5)
        ADD_FAILURE() << name << " left " << depth << " values on the stack";
    if (!translated) ADD_FAILURE() << name << ": no translation";
    // Here `result` is still 0 because the template was not run, so comparing it with the
    // translation would mean nothing.
    if (mayTrap) return translation;
    if (translation != result && ++stackFaults <= 5)
        ADD_FAILURE() << name << ": the translation gives " << translation << ", the template " << result;
    return result;
}

// A fault or trap inside a template ends the process with the call that
// caused it, instead of a bare crash.
const char* placement = "";

// Runs as a vectored handler, ahead of the frame-based handlers. It claims three exception codes,
// and those just while a template runs; the rest continue their search. For a claimed one it
// prints the call and the sampling state, then ends the process.
LONG CALLBACK ReportFault(EXCEPTION_POINTERS* info) {
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    const char* kind = code == EXCEPTION_ACCESS_VIOLATION      ? "read outside its memory"
                       : code == EXCEPTION_INT_DIVIDE_BY_ZERO ? "divided by zero"
                       : code == EXCEPTION_INT_OVERFLOW       ? "trapped on a quotient overflow"
                                                              : nullptr;
    if (!kind || !inTemplate) return EXCEPTION_CONTINUE_SEARCH;
    const FilterState* s = HarnessState();
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::fprintf(stderr, "FAULT in %s: %s(", test ? test->name() : "?", lastCall.name);
    for (int k = 0; k < lastCall.count; ++k) std::fprintf(stderr, k ? ", %d" : "%d", lastCall.args[k]);
    std::fprintf(stderr, ") %s", kind);
    // For an access violation, the second information word is the address that was touched.
    // Comparing it with the image address and stride printed next shows which end was overrun.
    if (code == EXCEPTION_ACCESS_VIOLATION)
        std::fprintf(stderr, " at %p", reinterpret_cast<void*>(info->ExceptionRecord->ExceptionInformation[1]));
    std::fprintf(stderr, "; pixel (%d, %d) plane %d of %dx%dx%d, stride %d, image at %p %s\n", s->x, s->y,
                 s->z, s->X, s->Y, s->Z, s->inputStride, static_cast<void*>(s->inputPixels), placement);
    // Flushed by hand because TerminateProcess ends the process without the C runtime's normal
    // exit work.
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_CONTINUE_SEARCH;
}

// ---------------------------------------------------------------------------
// The lookup tables, built from HOSTKIT's fixed-point operations.

void BuildRealTables(FilterState* s) {
    // A turn has 1024 steps and 1.0 is stored as 16384. The first quadrant is computed, with 31416
    // * k / 5120000 being pi * k / 512: k = 128 gives pi / 4 and the entry 11585. The other three
    // quadrants are mirrored from it, so they agree with it to the last bit.
    int16_t* cosine = s->cosTable;
    for (int k = 0; k < 256; ++k)
        cosine[k] = int16_t(Fix2Long(FracCos(FixDiv(31416 * k, 5120000))));
    // The quarter turns are set to exactly 0. "tan" tests the cosine for zero there, and a
    // rounding remainder would give a huge quotient in place of 0.
    cosine[256] = 0;
    cosine[768] = 0;
    // n starts at 1 to leave the two zeros alone. The loop fills 257..511 and 769..1023, and the
    // next one fills 512..767 from the first quadrant.
    for (int n = 1; n < 256; ++n) {
        cosine[256 + n] = int16_t(-cosine[256 - n]);
        cosine[768 + n] = cosine[256 - n];
    }
    for (int n = 0; n < 256; ++n) cosine[512 + n] = int16_t(-cosine[n]);
    // Entry i is the 16.16 arctangent of (i + 1) / 1024, so a ratio of q / 1024 is found at q - 1.
    // The last entry, for equal sides, is about pi / 4 or 51472, which still fits 16 unsigned
    // bits.
    for (int i = 0; i < 1024; ++i) s->atanTable[i] = uint16_t(FixATan2(1024, i + 1));
    // Entry i says how much longer the hypotenuse is than the longer side, as a fraction of 65536,
    // for sides i and 1024. Subtracting 1023.5 instead of 1024 adds a small rounding allowance.
    // For i = 768 the root is 1280 and the entry (1280 - 1023.5) * 64 = 16416.
    for (int i = 0; i < 1024; ++i)
        s->magTable[i] = uint16_t(int32_t((std::sqrt(double(i) * i + 1048576.0) - 1023.5) * 64.0));
}

// ---------------------------------------------------------------------------
// The model: the definitions written out in C++, all arithmetic wrapping.
// Magnitudes are compared unsigned after the absolute value, and lo * 1024 is
// formed in 64 bits; below 2^21 that is exactly the 32-bit definition, above
// it is the module's choice (an exact ratio, never a trap).

uint32_t Wrap(int64_t v) { return uint32_t(v); }
int32_t Signed(uint32_t v) { return int32_t(v); }
// Negating in unsigned arithmetic gives INT_MIN the magnitude 2147483648, which a signed negation
// could not represent.
uint32_t Magnitude32(int32_t v) { return v < 0 ? 0u - uint32_t(v) : uint32_t(v); }

// The angle is 0..512 for v >= 0 and negative for v < 0, with 1024 steps to the turn. The pair is
// folded into the first octant, looked up, and unfolded by flags: 1 subtracts from 256, 2 adds
// 256, 4 negates. For (-5, 5) flags 1 and 2 are set and the base is 128, giving 256 - 128 + 256 =
// 384.
int32_t ModelAngle(const FilterState& s, int32_t h, int32_t v) {
    int flags = 0;
    uint32_t uh = uint32_t(h), uv = uint32_t(v);
    if (v < 0) uv = 0u - uv, flags |= 4;
    if (h < 0) uh = 0u - uh, flags |= 1 | 2;
    uint32_t lo = uv, hi = uh;
    // Toggling the flag, not setting it, matters when h is negative: (-700, 3000) clears it again,
    // so the result is 256 + base.
    if (uv > uh) flags ^= 1, lo = uh, hi = uv;
    int32_t base = 0;
    // This guard also covers (0, 0), where `hi` is 0 and the division would trap; the angle is
    // then 0.
    if (lo > 0) {
        // As lo <= hi, q is at most 1024, and q - 1 stays within the table's 1024 entries.
        uint32_t q = uint32_t(uint64_t(lo) * 1024 / hi);
        // 205888 is pi in 16.16, so the entry is scaled to 512 steps per half turn: 51472 * 512 /
        // 205888 = 128, an eighth of a turn.
        if (q > 0) base = int32_t(uint32_t(s.atanTable[q - 1]) * 512 / 205888);
    }
    if (flags & 1) base = 256 - base;
    if (flags & 2) base += 256;
    if (flags & 4) base = -base;
    return base;
}

// Longer side plus a table fraction of it, so no square root is needed. For (3, 4) the index is
// 768 and the factor 16416; 16416 * 4 >> 16 is 1, and 4 + 1 = 5.
int32_t ModelMagnitude(const FilterState& s, int32_t h, int32_t v) {
    uint32_t uh = Magnitude32(h), uv = Magnitude32(v);
    uint32_t hi = uh, factor = 27146;
    // Equal sides would index entry 1024, one past the table, and (0, 0) would divide by zero.
    // Both take the constant instead, which is (sqrt(2) - 1) * 65536.
    if (uh != uv) {
        uint32_t lo = uh < uv ? uh : uv;
        hi = uh < uv ? uv : uh;
        factor = s.magTable[uint64_t(lo) * 1024 / hi];
    }
    return Signed(hi + uint32_t((uint64_t(factor) * hi) >> 16));
}

// The difference wraps and is then halved towards minus infinity: HalfDown(0, 5) is -3, not -2.
// ModelM relies on this to place its centre.
int32_t HalfDown(int32_t a, int32_t b) { return Signed(Wrap(int64_t(a) - b)) >> 1; }

// The half extent is taken with an unsigned shift, so it rounds down: in a width of 5 the centre
// is at x = 2. The minimum enters through the extent alone; x is not made relative to it.
int32_t ModelD(const FilterState& s) {
    int32_t h = Signed(Wrap(int64_t(s.x) - ((uint32_t(s.X) - uint32_t(s.xmin)) >> 1)));
    int32_t v = Signed(Wrap(int64_t(s.y) - ((uint32_t(s.Y) - uint32_t(s.ymin)) >> 1)));
    return ModelAngle(s, h, v);
}

// Adding half of (xmin - X) puts the centre half a pixel up for odd sizes: with a width of 5 it
// adds -3, so x = 3 is the centre here, while ModelD has it at 2.
int32_t ModelM(const FilterState& s) {
    return ModelMagnitude(s, Signed(Wrap(int64_t(s.x) + HalfDown(s.xmin, s.X))),
                          Signed(Wrap(int64_t(s.y) + HalfDown(s.ymin, s.Y))));
}

int32_t ModelBigM(const FilterState& s) {
    return ModelMagnitude(s, HalfDown(s.X, s.xmin), HalfDown(s.Y, s.ymin));
}

// Masking the unsigned index wraps by whole turns: -256 becomes 768. The callers differ in whether
// they take the absolute value first, which matters once a table is not symmetric.
int32_t CosEntry(const FilterState& s, uint32_t index) { return s.cosTable[index & 1023]; }

// The product is formed in 64 bits, as a length near 2^31 times 16384 does not fit 32. Shifting by
// 14 removes the table's scale.
int32_t ModelR2x(const FilterState& s, int32_t a, int32_t b) {
    return Signed(Wrap((int64_t(b) * CosEntry(s, uint32_t(a)) + 8191) >> 14));
}

// The sine is the cosine a quarter turn earlier, so angle 0 reads entry 768.
int32_t ModelR2y(const FilterState& s, int32_t a, int32_t b) {
    return Signed(Wrap((int64_t(b) * CosEntry(s, uint32_t(a) - 256) + 8191) >> 14));
}

int32_t ModelCos(const FilterState& s, int32_t a) { return CosEntry(s, Magnitude32(a)) >> 5; }

// The absolute value is taken after the quarter turn is subtracted, so sin(-300) reads entry 556.
// The subtraction wraps: INT_MIN becomes a large positive number that masks to 768.
int32_t ModelSin(const FilterState& s, int32_t a) {
    return CosEntry(s, Magnitude32(Signed(uint32_t(a) - 256))) >> 5;
}

int32_t ModelTan(const FilterState& s, int32_t a) {
    // The table scale cancels in the quotient and 1024 stands for 1.0. A 16-bit entry times 1024
    // stays within 2^25, so the product cannot overflow.
    int32_t c = CosEntry(s, Magnitude32(a));
    int32_t sine = CosEntry(s, Magnitude32(Signed(uint32_t(a) - 256)));
    return c == 0 ? 0 : sine * 1024 / c;
}

// The upper bound is applied last and wins if the bounds cross.
int32_t Clamp(int32_t v, int32_t low, int32_t high) {
    if (v < low) v = low;
    if (v > high) v = high;
    return v;
}

// Bytes from one pixel to the next: the planes from zmin to Z - 1 lie interleaved.
int32_t PixelStep(const FilterState& s) { return s.Z - s.zmin; }

int32_t ModelSrc(const FilterState& s, int32_t a, int32_t b, int32_t c) {
    // The plane is refused while coordinates are clamped, so src(2, 1, 3) on three planes is 0 but
    // src(-1, 1, 0) reads column 0. Clamping first also keeps extreme coordinates out of the index
    // arithmetic.
    if (c < s.zmin || c >= s.Z) return 0;
    a = Clamp(a, s.xmin, s.X - 1);
    b = Clamp(b, s.ymin, s.Y - 1);
    return s.inputPixels[(c - s.zmin) + (b - s.ymin) * s.inputStride + (a - s.xmin) * PixelStep(s)];
}

// A plane outside 0..Z-1 gives 0, as "src" gives for its planes.
int32_t ModelRad(const FilterState& s, int32_t a, int32_t b, int32_t c) {
    // The sum is formed unsigned so that it wraps without undefined behaviour when a huge length
    // is added to the centre.
    int32_t h = Signed(((uint32_t(s.X) - uint32_t(s.xmin)) >> 1) + uint32_t(ModelR2x(s, a, b)));
    int32_t v = Signed(((uint32_t(s.Y) - uint32_t(s.ymin)) >> 1) + uint32_t(ModelR2y(s, a, b)));
    // The bounds are 0 and X - 1, without xmin, and the plane below is likewise used without zmin.
    // This model therefore differs from ModelSrc as soon as a minimum is not 0.
    h = h < 0 ? 0 : h >= s.X ? s.X - 1 : h;
    v = v < 0 ? 0 : v >= s.Y ? s.Y - 1 : v;
    if (c < 0 || c >= s.Z) return 0;
    return s.inputPixels[c + v * s.inputStride + h * PixelStep(s)];
}

// Neighbours outside the area read the nearest pixel inside; a divisor of -1
// negates (wrapping), as "/" does.
int32_t ModelCnv(const FilterState& s, const int32_t (&w)[9], int32_t d) {
    if (d == 0) return 0;
    // The sum is unsigned because products of full-range weights and pixels must wrap modulo 2^32,
    // which signed arithmetic does not define.
    uint32_t sum = 0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            int32_t h = Clamp(s.x - 1 + j, s.xmin, s.X - 1);
            int32_t v = Clamp(s.y - 1 + i, s.ymin, s.Y - 1);
            int32_t p = s.inputPixels[(s.z - s.zmin) + (v - s.ymin) * s.inputStride +
                                      (h - s.xmin) * PixelStep(s)];
            sum += uint32_t(w[3 * i + j]) * uint32_t(p);
        }
    }
    // Negated unsigned, since INT_MIN / -1 traps on x86; a sum of INT_MIN gives INT_MIN back.
    if (d == -1) return Signed(0u - sum);
    return Signed(sum) / d;
}

// Keeps the argument order in one place: nine weights row by row from the upper left, then the
// divisor.
int32_t EvalCnv(FilterState* s, const int32_t (&w)[9], int32_t d) {
    return Eval(s, "cnv", {w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], d});
}

// ---------------------------------------------------------------------------
// Argument values: the telling ones, then pseudo-random ones of every width.

const int32_t kTelling[] = {
    0, 1, -1, 2, -2, 3, -3, 5, -5, 7, 100, -100, 127, 128, 255, 256, -256, 257, 384,
    511, 512, -512, 513, 640, 767, 768, -768, 1000, 1023, 1024, -1024, 1025, 2000, 4096,
    65535, 65536, -65536, (1 << 20) - 1, 1 << 20, (1 << 21) - 1, 1 << 21, -(1 << 21),
    (1 << 21) + 1, (1 << 22) + 3, 1 << 30, -(1 << 30), INT_MAX - 1, INT_MAX, INT_MIN + 1, INT_MIN,
};

struct Random {
    // A fixed non-zero seed: zero would stay zero under the shifts and exclusive ors, and a
    // constant makes a failing call recur in the next run.
    uint32_t state = 0x2545F491;
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // A value of a random bit width, so that small and huge ones both occur.
    int32_t Any() {
        uint32_t width = Next() % 33;
        // Width 32 is handled apart because shifting a 32-bit 1 by 32 is undefined. Width 0 gives
        // 0.
        uint32_t bits = width == 32 ? Next() : Next() & ((1u << width) - 1);
        return int32_t((Next() & 1) ? 0u - bits : bits);
    }
};

// Each call starts a fresh generator, so the list is the same for the same count, with the telling
// values first.
std::vector<int32_t> Arguments(int randomCount) {
    std::vector<int32_t> values(std::begin(kTelling), std::end(kTelling));
    Random random;
    for (int i = 0; i < randomCount; ++i) values.push_back(random.Any());
    return values;
}

// ---------------------------------------------------------------------------

class GeometryTest : public ::testing::Test {
protected:
    void SetUp() override {
        state = HarnessState();
        ASSERT_NE(state, nullptr);
        ResetState(state);
        // Rebuilt for every test because several of them overwrite tables in the harness's state.
        BuildRealTables(state);
        // The argument 1 puts the handler at the front of the vectored list, ahead of those
        // already registered.
        handler = AddVectoredExceptionHandler(1, ReportFault);
        placement = "";
        stackFaults = 0;
    }
    void TearDown() override {
        // The handler is null when the assertion in SetUp failed, since TearDown still runs then.
        if (handler) RemoveVectoredExceptionHandler(handler);
    }

    // Also zeroes the minimums, so a test that wants others must set them after this call.
    void SetArea(int32_t width, int32_t height) {
        state->xmin = state->ymin = state->zmin = 0;
        state->X = width;
        state->Y = height;
    }

    FilterState* state = nullptr;
    PVOID handler = nullptr;
};

struct PairCase {
    const char* name;
    int32_t a, b, expected;
};

struct SingleCase {
    const char* name;
    int32_t a, expected;
};

TEST_F(GeometryTest, PolarEdgeCases) {
    // Both axes, the diagonals and all quadrants. c2d(2000, 1) is 0 because 1 * 1024 / 2000
    // truncates to 0, and c2m(7, 7) is 7 + (27146 * 7 >> 16) = 7 + 2 = 9.
    const PairCase pairs[] = {
        {"c2d", 0, 5, 256},      {"c2d", -5, 0, 512},     {"c2d", 0, -5, -256},
        {"c2d", 0, 0, 0},        {"c2d", 2000, 1, 0},     {"c2d", 5, 0, 0},
        {"c2d", 5, 5, 128},      {"c2d", -5, 5, 384},     {"c2d", -5, -5, -384},
        {"c2d", 5, -5, -128},    {"c2d", -2000, 1, 512},  {"c2d", 1, 2000, 256},
        {"c2m", 7, 7, 9},        {"c2m", 0, 0, 0},        {"c2m", 3, 4, 5},
        {"c2m", -3, 4, 5},       {"c2m", 4, -3, 5},       {"c2m", 0, -9, 9},
        {"c2m", 300, 400, 500},  {"c2m", -7, -7, 9},
        {"r2x", 0, 7, 7},        {"r2x", 512, 7, -7},     {"r2x", 256, 7, 0},
        {"r2y", 256, 7, 7},      {"r2y", 768, 7, -7},     {"r2y", 0, 7, 0},
        {"r2x", 1024 + 512, 9, -9}, {"r2y", -256, 9, -9},
    };
    for (const PairCase& c : pairs)
        EXPECT_EQ(Eval(state, c.name, {c.a, c.b}), c.expected) << c.name << "(" << c.a << "," << c.b << ")";
    const SingleCase singles[] = {
        {"sin", 256, 512},  {"cos", 0, 512},     {"cos", 512, -512}, {"tan", 128, 1024},
        {"tan", 256, 0},    {"sin", 0, 0},       {"sin", -256, -512}, {"cos", -512, -512},
        {"cos", 1024, 512}, {"tan", -128, -1024}, {"tan", 768, 0},   {"tan", 0, 0},
    };
    for (const SingleCase& c : singles)
        EXPECT_EQ(Eval(state, c.name, {c.a}), c.expected) << c.name << "(" << c.a << ")";
}

// sin(256), cos(0), cos(512) and tan(128) hold whatever the other entries are.
TEST_F(GeometryTest, TrigonometryReadsOnlyItsEntries) {
    // A ramp from -32768 to 29635 fills the table, so reading a wrong entry would change the
    // result. tan(128) reads entry 128 for the sine as well, as |128 - 256| is 128, and the
    // quotient is 1024 whatever the entry holds.
    for (int k = 0; k < 1024; ++k) state->cosTable[k] = int16_t(-32768 + 61 * k);
    state->cosTable[0] = 16384;
    state->cosTable[512] = -16384;
    state->cosTable[128] = 777;       // any non-zero value: "tan" reads it twice
    EXPECT_EQ(Eval(state, "sin", {256}), 512);
    EXPECT_EQ(Eval(state, "cos", {0}), 512);
    EXPECT_EQ(Eval(state, "cos", {512}), -512);
    EXPECT_EQ(Eval(state, "tan", {128}), 1024);
}

struct TableReadCase {
    const char* name;
    int32_t arg;
    int cosIndex;   // the entry the definition names
    int sinIndex;   // "tan" only: the entry of the sine
};

// With every entry distinct and some negative, the result shows which entry
// was read and that it was read as a signed 16-bit value.
TEST_F(GeometryTest, TrigonometryIndexes) {
    // The multiplier is odd, so different k give different 16-bit values; the exclusive or keeps
    // them distinct.
    for (int k = 0; k < 1024; ++k) state->cosTable[k] = int16_t((k * 40503) ^ 0x5A5A);
    // Worked indexes: cos(-1025) takes |-1025| & 1023 = 1, and sin(300) takes 300 - 256 = 44.
    // cos(INT_MIN) has magnitude 2^31, which masks to 0.
    const TableReadCase cases[] = {
        {"cos", 0, 0, 0},        {"cos", 5, 5, 0},          {"cos", -5, 5, 0},
        {"cos", 1023, 1023, 0},  {"cos", 1024, 0, 0},       {"cos", -1025, 1, 0},
        {"cos", INT_MIN, 0, 0},  {"cos", INT_MAX, 1023, 0}, {"cos", -1023, 1023, 0},
        {"sin", 0, 256, 0},      {"sin", 256, 0, 0},        {"sin", 300, 44, 0},
        {"sin", 200, 56, 0},     {"sin", -300, 556, 0},     {"sin", INT_MIN, 768, 0},
        {"sin", INT_MIN + 256, 0, 0},
    };
    for (const TableReadCase& c : cases)
        EXPECT_EQ(Eval(state, c.name, {c.arg}), state->cosTable[c.cosIndex] >> 5)
            << c.name << "(" << c.arg << ")";
    const TableReadCase tangents[] = {
        {"tan", 0, 0, 256},  {"tan", 100, 100, 156}, {"tan", -100, 100, 356},
        {"tan", 300, 300, 44}, {"tan", 2000, 976, 720}, {"tan", INT_MIN, 0, 768},
    };
    for (const TableReadCase& c : tangents) {
        int32_t cosine = state->cosTable[c.cosIndex], sine = state->cosTable[c.sinIndex];
        // Guards the division in the expected value on the next line, which is the test's own.
        ASSERT_NE(cosine, 0);
        EXPECT_EQ(Eval(state, "tan", {c.arg}), sine * 1024 / cosine) << "tan(" << c.arg << ")";
    }
    // A zero cosine must give 0 and not a divide trap; -300 reaches the same entry through its
    // absolute value.
    state->cosTable[300] = 0;
    EXPECT_EQ(Eval(state, "tan", {300}), 0);
    EXPECT_EQ(Eval(state, "tan", {-300}), 0);
}

// The arctangent entry is atanTable[q - 1], read unsigned; q = 0 reads nothing
// (the entry before the table is cosTable[1023]).
TEST_F(GeometryTest, AngleTableReads) {
    // Every entry is 32768 or more, so a signed 16-bit read would turn negative and show up in the
    // result.
    for (int k = 0; k < 1024; ++k) state->atanTable[k] = uint16_t(32768 + k * 7919 % 32768);
    // A marker just before the arctangents: if q = 0 did read there, the base would be 32767 * 512
    // / 205888 = 81 instead of 0.
    state->cosTable[1023] = 32767;
    auto base = [&](int index) { return int32_t(uint32_t(state->atanTable[index]) * 512 / 205888); };
    // The result is offset + sign * base(atanTable[index]).
    struct Case { int32_t h, v; int index; int32_t offset, sign; } cases[] = {
        {2048, 2, 0, 0, 1},        {1024, 1, 0, 0, 1},         {1024, 5, 4, 0, 1},
        {1000, 999, 1021, 0, 1},   {4, 4, 1023, 0, 1},         {-4, 4, 1023, 512, -1},
        {3000, 700, 237, 0, 1},    {700, 3000, 237, 256, -1},  {-3000, -700, 237, -512, 1},
        {700, -3000, 237, -256, 1}, {-700, 3000, 237, 256, 1}, {-3000, 700, 237, 512, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval(state, "c2d", {c.h, c.v}), c.offset + c.sign * base(c.index))
            << "c2d(" << c.h << "," << c.v << ")";
    // These have a ratio under 1 / 1024, so q is 0 and the angle falls exactly on an axis.
    EXPECT_EQ(Eval(state, "c2d", {2000, 1}), 0);
    EXPECT_EQ(Eval(state, "c2d", {1025, 1}), 0);
    EXPECT_EQ(Eval(state, "c2d", {1, 2000}), 256);
    EXPECT_EQ(Eval(state, "c2d", {-2000, -1}), -512);
}

// The magnitude factor is magTable[q], read unsigned, or 27146 for equal sides.
TEST_F(GeometryTest, MagnitudeTableReads) {
    // The entries fall from 65535 to 27684. They stay clear of 27146, so equal sides taking a
    // table entry would be noticed, and the large ones reveal a signed read.
    for (int k = 0; k < 1024; ++k) state->magTable[k] = uint16_t(0xFFFF - 37 * k);
    struct Case { int32_t h, v; uint32_t factor, hi; } cases[] = {
        {1024, 0, 0xFFFF, 1024},          {1024, 1, 0xFFFF - 37, 1024},
        {1024, 1023, 0xFFFF - 37 * 1023, 1024}, {0, 1024, 0xFFFF, 1024},
        {-512, 1024, 0xFFFF - 37 * 512, 1024}, {65536, 65535, 0xFFFF - 37 * 1023, 65536},
        {9, 9, 27146, 9},                 {-65536, 65536, 27146, 65536},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval(state, "c2m", {c.h, c.v}), int32_t(c.hi + ((uint64_t(c.factor) * c.hi) >> 16)))
            << "c2m(" << c.h << "," << c.v << ")";
}

// Exact halves go down: 8191, not 8192, is added before the shift.
TEST_F(GeometryTest, PolarStepsRoundHalvesDown) {
    for (int k = 0; k < 1024; ++k) state->cosTable[k] = 0;
    state->cosTable[0] = 8192;        // a half per unit of length
    state->cosTable[768] = -8192;     // r2y's entry for angle 0 is 768
    state->cosTable[5] = 1;
    // With an entry of 8192, length 1 gives (8192 + 8191) >> 14 = 0 and length -1 gives (-8192 +
    // 8191) >> 14 = -1. With an entry of 1, the result first reaches 1 at length 8193.
    const PairCase cases[] = {
        {"r2x", 0, 1, 0},    {"r2x", 0, 3, 1},    {"r2x", 0, -1, -1},  {"r2x", 0, -3, -2},
        {"r2x", 0, 2, 1},    {"r2x", 1024, 5, 2}, {"r2y", 256, 1, 0},  {"r2y", 256, 5, 2},
        {"r2y", 0, 1, -1},   {"r2y", 0, -1, 0},   {"r2x", 5, 8191, 0}, {"r2x", 5, 8192, 0},
        {"r2x", 5, 8193, 1}, {"r2x", 5, -8192, -1},
    };
    for (const PairCase& c : cases)
        EXPECT_EQ(Eval(state, c.name, {c.a, c.b}), c.expected) << c.name << "(" << c.a << "," << c.b << ")";
    // The exact half below needs the real entry 11585 at index 128, which r2y reaches from angle
    // 384.
    BuildRealTables(state);
    // 8192 * 11585 / 16384 is 5792.5 exactly.
    EXPECT_EQ(Eval(state, "r2x", {128, 8192}), 5792);
    EXPECT_EQ(Eval(state, "r2y", {384, 8192}), 5792);
    EXPECT_EQ(Eval(state, "r2x", {128, -8192}), -5793);
}

struct CentreCase {
    int32_t X, Y, xmin, ymin, x, y;
    int32_t d, m;
};

// "d" measures from ((X - xmin) / 2, (Y - ymin) / 2) rounded down, "m" from the
// centre rounded up; for odd sizes the two are one pixel apart. "d" halves
// with a logical shift, "m" with an arithmetic one.
TEST_F(GeometryTest, CentresOfDAndM) {
    // In the 5x5 area, (3, 3) is one step diagonally from the centre of "d", so the angle is 128,
    // and is itself the centre of "m", so the distance is 0. The rows with minimums 3 and 1 show
    // that these change the half extents alone.
    const CentreCase cases[] = {
        {5, 4, 0, 0, 2, 2, 0, 1},      {5, 5, 0, 0, 2, 2, 0, 1},     {5, 5, 0, 0, 3, 3, 128, 0},
        {5, 5, 0, 0, 1, 2, 512, 2},    {5, 5, 0, 0, 2, 1, -256, 2},  {4, 4, 0, 0, 2, 2, 0, 0},
        {4, 4, 0, 0, 3, 2, 0, 1},      {4, 4, 0, 0, 2, 3, 256, 1},   {1, 1, 0, 0, 0, 0, 0, 1},
        {7, 3, 0, 0, 3, 1, 0, 1},      {7, 3, 0, 0, 4, 2, 128, 0},   {640, 480, 0, 0, 320, 240, 0, 0},
        {640, 480, 0, 0, 0, 240, 512, 320}, {641, 481, 0, 0, 320, 240, 0, 1},
        {9, 9, 3, 1, 6, 4, 0, 3},      {9, 9, 3, 1, 3, 4, 0, 0},     {9, 9, 3, 1, 3, 0, -256, 4},
        // X - xmin = -2: shifted logically it is 2^31 - 1, arithmetically -1.
        {1, 4, 3, 0, 0, 2, 512, 1},
    };
    for (const CentreCase& c : cases) {
        SetArea(c.X, c.Y);
        state->xmin = c.xmin;
        state->ymin = c.ymin;
        state->x = c.x;
        state->y = c.y;
        EXPECT_EQ(Eval(state, "d", {}), c.d) << "d at " << c.x << "," << c.y << " of " << c.X << "x" << c.Y;
        EXPECT_EQ(Eval(state, "m", {}), c.m) << "m at " << c.x << "," << c.y << " of " << c.X << "x" << c.Y;
    }
}

TEST_F(GeometryTest, CornerDistanceM) {
    // For 640x480 the halves are 320 and 240: the index is 768, the factor 16416, and 16416 * 320
    // >> 16 = 80, so 400. For 7x7 the halves are 3 and 3, giving 3 + 1 = 4.
    struct Case { int32_t X, Y, expected; } cases[] = {
        {5, 4, 2}, {4, 4, 2}, {1, 1, 0}, {2, 2, 1}, {640, 480, 400}, {480, 640, 400},
        {7, 7, 4}, {1000, 1, 500}, {1, 1000, 500}, {32767, 32767, 23169},
    };
    for (const Case& c : cases) {
        SetArea(c.X, c.Y);
        EXPECT_EQ(Eval(state, "M", {}), c.expected) << c.X << "x" << c.Y;
        EXPECT_EQ(Eval(state, "M", {}), ModelBigM(*state)) << c.X << "x" << c.Y;
    }
    SetArea(9, 9);
    state->xmin = 3;   // X - xmin = 6
    state->ymin = 1;   // Y - ymin = 8
    EXPECT_EQ(Eval(state, "M", {}), 5);
    // Areas of 2^23 pixels and more across: "M" forms lo * 1024 in 32 bits,
    // so it is no longer exact, but it stays between the longer half and
    // sqrt(2) times it, and does not trap.
    const int32_t huge[][2] = {{INT_MAX, INT_MAX - 2}, {INT_MAX, 1 << 23}, {1 << 24, (1 << 24) - 1}, {1 << 30, 3 << 28}};
    for (const auto& area : huge) {
        SetArea(area[0], area[1]);
        // Held in 64 bits because the bound below multiplies a half near 2^30 by 14143. That
        // ratio, 1.4143, lies just above sqrt(2).
        int64_t hi = std::max(area[0], area[1]) / 2;
        int64_t got = Eval(state, "M", {});
        EXPECT_GE(got, hi) << area[0] << "x" << area[1];
        EXPECT_LE(got, hi * 14143 / 10000) << area[0] << "x" << area[1];
    }
}

// The templates against the model over thousands of argument pairs.
TEST_F(GeometryTest, PolarMatchesModel) {
    const std::vector<int32_t> values = Arguments(60);
    Random random;
    int mismatches = 0;
    auto check = [&](const char* name, int32_t a, int32_t b, int32_t expected) {
        int32_t got = Eval(state, name, {a, b});
        // The counter rises on every mismatch but just the first twenty are printed; the final
        // expectation then reports the full number.
        if (got != expected && ++mismatches <= 20)
            ADD_FAILURE() << name << "(" << a << "," << b << ") = " << got << ", model " << expected;
    };
    for (int32_t a : values) {
        // Every value is paired with every other and with itself, so equal sides, zeros and
        // INT_MIN meet in both positions.
        for (int32_t b : values) {
            check("c2d", a, b, ModelAngle(*state, a, b));
            check("c2m", a, b, ModelMagnitude(*state, a, b));
            check("r2x", a, b, ModelR2x(*state, a, b));
            check("r2y", a, b, ModelR2y(*state, a, b));
        }
    }
    for (int i = 0; i < 4000; ++i) {
        int32_t a = random.Any(), b = random.Any();
        check("c2d", a, b, ModelAngle(*state, a, b));
        check("c2m", a, b, ModelMagnitude(*state, a, b));
        // Small pairs cover every table entry and every octant.
        int32_t h = int32_t(random.Next() % 4001) - 2000, v = int32_t(random.Next() % 4001) - 2000;
        check("c2d", h, v, ModelAngle(*state, h, v));
        check("c2m", h, v, ModelMagnitude(*state, h, v));
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(GeometryTest, TrigonometryMatchesModel) {
    std::vector<int32_t> values = Arguments(3000);
    // Covers more than two full turns either way, so each table entry is reached and the wraps at
    // 1024 and 2048 are crossed.
    for (int32_t a = -2100; a <= 2100; ++a) values.push_back(a);
    int mismatches = 0;
    for (int32_t a : values) {
        const struct { const char* name; int32_t expected; } results[] = {
            {"sin", ModelSin(*state, a)}, {"cos", ModelCos(*state, a)}, {"tan", ModelTan(*state, a)},
        };
        for (const auto& r : results) {
            int32_t got = Eval(state, r.name, {a});
            if (got != r.expected && ++mismatches <= 20)
                ADD_FAILURE() << r.name << "(" << a << ") = " << got << ", model " << r.expected;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// "d", "m" and "M" over areas and positions, small and huge.
TEST_F(GeometryTest, CoordinatePolarMatchesModel) {
    // Every pair keeps the shorter half of "M" below 2^22, where "M" is exact.
    const int32_t sizes[] = {1, 2, 3, 4, 5, 7, 8, 255, 640, 641, 32767, 1 << 21, (1 << 22) + 1, INT_MAX};
    Random random;
    int mismatches = 0;
    auto check = [&](const char* name, int32_t expected) {
        int32_t got = Eval(state, name, {});
        if (got != expected && ++mismatches <= 20)
            ADD_FAILURE() << name << " at " << state->x << "," << state->y << " of " << state->X
                          << "x" << state->Y << " from " << state->xmin << "," << state->ymin
                          << " = " << got << ", model " << expected;
    };
    for (int32_t width : sizes) {
        for (int32_t height : sizes) {
            SetArea(width, height);
            check("M", ModelBigM(*state));
            // The edges, and the pixels about the middle where the two centres part for odd sizes.
            // A width of 1 also yields -1, a position outside the area.
            const int32_t xs[] = {0, 1, width / 2 - 1, width / 2, width / 2 + 1, width - 1};
            const int32_t ys[] = {0, 1, height / 2 - 1, height / 2, height / 2 + 1, height - 1};
            for (int32_t x : xs) {
                for (int32_t y : ys) {
                    state->x = x;
                    state->y = y;
                    check("d", ModelD(*state));
                    check("m", ModelM(*state));
                }
            }
        }
    }
    for (int i = 0; i < 3000; ++i) {
        state->X = int32_t(random.Next() % 5000) + 1;
        state->Y = int32_t(random.Next() % 5000) + 1;
        // The minimum can exceed the size here, as with X = 1 and xmin = 2, hence the condition
        // before "M" below.
        state->xmin = int32_t(random.Next() % 3);
        state->ymin = int32_t(random.Next() % 3);
        state->x = int32_t(random.Next() % 6000) - 500;
        state->y = int32_t(random.Next() % 6000) - 500;
        check("d", ModelD(*state));
        check("m", ModelM(*state));
        // "M" takes X - xmin and Y - ymin as they are: an area is never negative.
        if (state->X >= state->xmin && state->Y >= state->ymin) check("M", ModelBigM(*state));
        // Positions far outside the area, while the area itself stays ordinary.
        state->x = random.Any();
        state->y = random.Any();
        check("d", ModelD(*state));
        check("m", ModelM(*state));
        // "d" and "m" follow their definitions for any field values.
        state->X = random.Any();
        state->Y = random.Any();
        state->xmin = random.Any();
        state->ymin = random.Any();
        check("d", ModelD(*state));
        check("m", ModelM(*state));
    }
    EXPECT_EQ(mismatches, 0);
}

// ---------------------------------------------------------------------------
// Sampling on ordinary memory: values against the model.

std::vector<uint8_t> MakeImage(int32_t width, int32_t height, int32_t planes, int32_t stride) {
    // The last row carries no padding: 5x4 with 3 planes and stride 17 takes 3 * 17 + 15 = 66
    // bytes.
    std::vector<uint8_t> bytes(size_t((height - 1) * stride + width * planes));
    // i * 7 alone would repeat every 256 bytes; the second term shifts each block of 256, so that
    // reads a whole block apart differ.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + (i >> 8) * 3 + 1);
    return bytes;
}

// The state borrows the pixels, so the buffer must outlive the evaluations that sample it. The
// minimums become 0; a test that needs another zmin sets it afterwards.
void UseImage(FilterState* s, uint8_t* pixels, int32_t width, int32_t height, int32_t planes,
              int32_t stride) {
    s->xmin = s->ymin = s->zmin = 0;
    s->X = width;
    s->Y = height;
    s->Z = planes;
    s->inputStride = stride;
    s->inputPixels = pixels;
}

TEST_F(GeometryTest, SourceEdgeCases) {
    // Stride 17 leaves two padding bytes per row of 15, so a row step computed from the width
    // would land on other bytes.
    std::vector<uint8_t> image = MakeImage(5, 4, 3, 17);
    UseImage(state, image.data(), 5, 4, 3, 17);
    auto at = [&](int32_t a, int32_t b, int32_t c) { return int32_t(image[c + b * 17 + a * 3]); };
    // Coordinates beyond the image take its edge and planes beyond it give 0. The extremes show
    // that the comparisons are signed and that nothing overflows before clamping.
    struct Case { int32_t a, b, c, expected; } cases[] = {
        {-1, 1, 0, at(0, 1, 0)},       {-100000, 2, 2, at(0, 2, 2)}, {2, 1, 3, 0},
        {2, 1, -1, 0},                 {2, 1, INT_MIN, 0},           {2, 1, INT_MAX, 0},
        {5, 3, 1, at(4, 3, 1)},        {INT_MAX, INT_MAX, 2, at(4, 3, 2)},
        {INT_MIN, INT_MIN, 0, at(0, 0, 0)}, {3, -7, 1, at(3, 0, 1)}, {3, 4, 1, at(3, 3, 1)},
        {4, 3, 2, at(4, 3, 2)},        {0, 0, 0, at(0, 0, 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval(state, "src", {c.a, c.b, c.c}), c.expected) << "src(" << c.a << "," << c.b << "," << c.c << ")";
}

TEST_F(GeometryTest, ConvolutionEdgeCases) {
    std::vector<uint8_t> image = MakeImage(4, 3, 3, 12);
    UseImage(state, image.data(), 4, 3, 3, 12);
    state->x = 1;
    state->y = 1;
    state->z = 2;
    auto at = [&](int32_t h, int32_t v) { return int32_t(image[2 + v * 12 + h * 3]); };
    // A single 1 among the weights singles out one neighbour, which proves the weight order as
    // well as the position: the first weight belongs to the upper left, the last to the lower
    // right.
    const int32_t centre[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
    const int32_t ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    const int32_t upperLeft[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
    const int32_t lowerRight[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
    int32_t sum = 0;
    for (int v = 0; v < 3; ++v)
        for (int h = 0; h < 3; ++h) sum += at(h, v);
    EXPECT_EQ(EvalCnv(state, centre, 1), at(1, 1));
    EXPECT_EQ(EvalCnv(state, upperLeft, 1), at(0, 0));
    EXPECT_EQ(EvalCnv(state, lowerRight, 1), at(2, 2));
    EXPECT_EQ(EvalCnv(state, ones, 9), sum / 9);
    // Division truncates towards zero, as in C++, also for a negative divisor.
    EXPECT_EQ(EvalCnv(state, ones, -2), sum / -2);
    EXPECT_EQ(EvalCnv(state, ones, 0), 0);
    EXPECT_EQ(EvalCnv(state, ones, -1), -sum);
    // At the upper-left corner the nearest pixel inside stands in for each
    // missing neighbour.
    state->x = 0;
    state->y = 0;
    EXPECT_EQ(EvalCnv(state, upperLeft, 1), at(0, 0));
    EXPECT_EQ(EvalCnv(state, lowerRight, 1), at(1, 1));
    // At (0, 0) the columns clamp to 0, 0, 1 and so do the rows. The corner pixel is therefore
    // counted four times, its two side neighbours twice and the diagonal one once, nine in all.
    EXPECT_EQ(EvalCnv(state, ones, 1), 4 * at(0, 0) + 2 * at(1, 0) + 2 * at(0, 1) + at(1, 1));
    // A sum of -2147483648 divided by -1 gives -2147483648, with no trap.
    const int32_t huge[9] = {0, 0, 0, 0, INT_MIN, 0, 0, 0, 0};
    // Byte 2 is plane 2 of pixel (0, 0), the current sample; with the value 1 the sum is exactly
    // INT_MIN.
    image[2] = 1;
    EXPECT_EQ(EvalCnv(state, huge, -1), INT_MIN);
    EXPECT_EQ(EvalCnv(state, huge, 1), INT_MIN);
    EXPECT_EQ(EvalCnv(state, huge, 0), 0);
    EXPECT_EQ(EvalCnv(state, huge, 2), INT_MIN / 2);
}

TEST_F(GeometryTest, RadialEdgeCases) {
    std::vector<uint8_t> image = MakeImage(5, 4, 4, 23);
    UseImage(state, image.data(), 5, 4, 4, 23);
    auto at = [&](int32_t h, int32_t v, int32_t c) { return int32_t(image[c + v * 23 + h * 4]); };
    // The centre of the 5x4 image is (2, 2). Angle 0 moves right and 256 moves down, so rad(256,
    // 1, 0) reads (2, 3). With INT_MAX at angle 128 both steps are about 1.5 * 10^9 and clamp to
    // the corner (4, 3); INT_MIN at the opposite angle 640 ends there too.
    struct Case { int32_t a, b, c, expected; } cases[] = {
        {0, 0, 1, at(2, 2, 1)},     {0, 1, 3, at(3, 2, 3)},   {256, 1, 0, at(2, 3, 0)},
        {512, 2, 2, at(0, 2, 2)},   {768, 2, 2, at(2, 0, 2)}, {0, 1000, 0, at(4, 2, 0)},
        {512, 1000, 0, at(0, 2, 0)}, {128, INT_MAX, 1, at(4, 3, 1)}, {640, INT_MIN, 1, at(4, 3, 1)},
        {0, 1, 4, 0},               {0, 1, -1, 0},            {0, 1, INT_MIN, 0},
        {0, 1, INT_MAX, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval(state, "rad", {c.a, c.b, c.c}), c.expected) << "rad(" << c.a << "," << c.b << "," << c.c << ")";
}

TEST_F(GeometryTest, SamplingMatchesModel) {
    // The layouts mix tight and padded rows and a single-pixel image. The one with zmin 1 has
    // planes 1 to 3, so three bytes per pixel.
    struct Layout { int32_t width, height, planes, stride, zmin; } layouts[] = {
        {1, 1, 3, 3, 0}, {5, 4, 3, 15, 0}, {6, 5, 4, 31, 0}, {3, 7, 4, 12, 1}, {9, 2, 3, 40, 0},
    };
    Random random;
    const std::vector<int32_t> values = Arguments(40);
    int mismatches = 0;
    auto report = [&](const char* name, int32_t a, int32_t b, int32_t c, int32_t got, int32_t expected) {
        if (got != expected && ++mismatches <= 20)
            ADD_FAILURE() << name << "(" << a << "," << b << "," << c << ") on " << state->X << "x"
                          << state->Y << "x" << state->Z << " = " << got << ", model " << expected;
    };
    auto reportCnv = [&](const int32_t (&w)[9], int32_t d) {
        int32_t got = EvalCnv(state, w, d), expected = ModelCnv(*state, w, d);
        // The message is built after this return, which spares the string work for the many calls
        // that agree.
        if (got == expected || ++mismatches > 20) return;
        std::string call = "cnv(";
        for (int32_t weight : w) call += std::to_string(weight) + ",";
        ADD_FAILURE() << call << d << ") at " << state->x << "," << state->y << " plane " << state->z
                      << " of " << state->X << "x" << state->Y << "x" << state->Z << " = " << got
                      << ", model " << expected;
    };
    for (const Layout& l : layouts) {
        std::vector<uint8_t> image = MakeImage(l.width, l.height, l.planes - l.zmin, l.stride);
        UseImage(state, image.data(), l.width, l.height, l.planes, l.stride);
        // Set after UseImage, which zeroes it; the image above was sized for the planes from zmin
        // up.
        state->zmin = l.zmin;
        for (int32_t a : values) {
            for (int i = 0; i < 8; ++i) {
                int32_t b = values[random.Next() % values.size()];
                // Planes from -2 to two past the last, so both refusals occur along with the valid
                // planes.
                int32_t c = int32_t(random.Next() % (l.planes + 4)) - 2;
                report("src", a, b, c, Eval(state, "src", {a, b, c}), ModelSrc(*state, a, b, c));
                int32_t small = int32_t(random.Next() % 40) - 20;
                report("src", a, small, c, Eval(state, "src", {a, small, c}), ModelSrc(*state, a, small, c));
                // "rad" is compared just for zmin 0, because its model counts planes from 0 and
                // does not subtract zmin.
                if (l.zmin == 0) {
                    report("rad", a, b, c, Eval(state, "rad", {a, b, c}), ModelRad(*state, a, b, c));
                    report("rad", a, small, c, Eval(state, "rad", {a, small, c}),
                           ModelRad(*state, a, small, c));
                }
            }
        }
        for (int32_t y = 0; y < l.height; ++y) {
            for (int32_t x = 0; x < l.width; ++x) {
                for (int32_t z = l.zmin; z < l.planes; ++z) {
                    state->x = x;
                    state->y = y;
                    state->z = z;
                    int32_t w[9];
                    for (int32_t& weight : w) weight = int32_t(random.Next() % 41) - 20;
                    // The divisor comes from the argument list, which includes 0, -1 and INT_MIN;
                    // the weights here are small enough that the sum does not wrap.
                    int32_t d = values[random.Next() % values.size()];
                    reportCnv(w, d);
                    for (int32_t& weight : w) weight = random.Any();
                    reportCnv(w, d);
                    // Full-range weights with -1 check the negation of a wrapped sum, which Eval
                    // takes from the translation alone.
                    reportCnv(w, -1);
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// ---------------------------------------------------------------------------
// Sampling next to no-access pages: the image ends right before one, or starts
// right after one, so that a read past either end faults (and ReportFault
// names the call).

// An image between no-access pages; `atEnd` puts its last byte right before
// the upper one, otherwise its first byte right after the lower one.
struct GuardedImage {
    // The base of the reservation, kept apart from `pixels` because releasing needs exactly this
    // address.
    uint8_t* region = nullptr;
    uint8_t* pixels = nullptr;
};

GuardedImage AllocateGuarded(size_t size, bool atEnd) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const size_t page = info.dwPageSize;
    // Rounded up to whole pages: an image of 3 bytes takes one page, and with `atEnd` starts 3
    // bytes before that page's end.
    const size_t dataPages = (size + page - 1) / page;
    GuardedImage g;
    // One page more on each side is reserved and never committed, so touching it faults. `pixels`
    // stays null if either step fails, and the caller tests that.
    g.region = static_cast<uint8_t*>(VirtualAlloc(nullptr, (dataPages + 2) * page, MEM_RESERVE, PAGE_NOACCESS));
    if (!g.region || !VirtualAlloc(g.region + page, dataPages * page, MEM_COMMIT, PAGE_READWRITE)) return g;
    g.pixels = atEnd ? g.region + page + dataPages * page - size : g.region + page;
    for (size_t i = 0; i < size; ++i) g.pixels[i] = uint8_t(i * 13 + 5);
    return g;
}

void FreeGuarded(GuardedImage* g) {
    // MEM_RELEASE requires a size of 0 and frees the whole reservation, border pages included.
    if (g->region) VirtualFree(g->region, 0, MEM_RELEASE);
    *g = GuardedImage{};
}

TEST_F(GeometryTest, SamplingStaysInsideGuardedImage) {
    struct Layout { int32_t width, height, planes, extra; } layouts[] = {
        {1, 1, 3, 0}, {1, 1, 4, 5}, {2, 3, 3, 0}, {7, 5, 3, 0}, {7, 5, 4, 0},
        {6, 4, 3, 13}, {5, 6, 4, 1}, {64, 3, 4, 0}, {3, 64, 3, 7},
    };
    // Besides the extremes, values at and next to the edges of the widths and heights listed
    // above.
    const int32_t coordinates[] = {INT_MIN, -1000000, -2, -1, 0, 1, 2, 3, 5, 6, 7, 63, 64, 65, 1000000, INT_MAX};
    const int32_t angles[] = {0, 1, 100, 128, 256, 384, 512, 640, 768, 896, 1023, 1024, -1, -256, INT_MIN, INT_MAX};
    const int32_t lengths[] = {0, 1, -1, 2, 3, 4, 7, 100, -100, 1 << 20, 1 << 30, INT_MAX, INT_MIN, -(1 << 30)};
    const int32_t ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    int mismatches = 0;
    auto expect = [&](int32_t got, int32_t expected) {
        if (got == expected || ++mismatches > 20) return;
        std::string call = std::string(lastCall.name) + "(";
        for (int k = 0; k < lastCall.count; ++k) call += std::to_string(lastCall.args[k]) + ",";
        // Turns the last comma into the closing bracket; the calls compared here always have
        // arguments. `lastCall` still describes the right call, as the models do not go through
        // Eval.
        call.back() = ')';
        ADD_FAILURE() << call << " at " << state->x << "," << state->y << " plane " << state->z << " of "
                      << state->X << "x" << state->Y << "x" << state->Z << " = " << got << ", model " << expected;
    };
    for (const Layout& l : layouts) {
        const int32_t stride = l.width * l.planes + l.extra;
        // Without padding after the last row, so that with `atEnd` a read past the final pixel
        // faults at once.
        const size_t size = size_t((l.height - 1) * stride + l.width * l.planes);
        // Each placement guards one end of the image: past the other end there may be readable
        // bytes of the same page, so both are needed.
        for (bool atEnd : {true, false}) {
            GuardedImage image = AllocateGuarded(size, atEnd);
            ASSERT_NE(image.pixels, nullptr);
            UseImage(state, image.pixels, l.width, l.height, l.planes, stride);
            // ReportFault prints this, which tells the two placements apart when a template
            // faults.
            placement = atEnd ? "ending before a no-access page" : "starting after a no-access page";
            // Every border pixel: "cnv" in each plane, "src" at and next to it.
            for (int32_t y = 0; y < l.height; ++y) {
                for (int32_t x = 0; x < l.width; ++x) {
                    // Interior pixels are skipped: their neighbours all lie inside the image, so
                    // they cannot reach the guard pages.
                    if (x != 0 && y != 0 && x != l.width - 1 && y != l.height - 1) continue;
                    state->x = x;
                    state->y = y;
                    for (int32_t z = 0; z < l.planes; ++z) {
                        state->z = z;
                        expect(EvalCnv(state, ones, 9), ModelCnv(*state, ones, 9));
                    }
                    for (int32_t c = -2; c <= l.planes + 1; ++c)
                        for (int32_t a : {x - 1, x, x + 1})
                            for (int32_t b : {y - 1, y, y + 1})
                                expect(Eval(state, "src", {a, b, c}), ModelSrc(*state, a, b, c));
                }
            }
            // Huge coordinates and lengths in every plane argument.
            for (int32_t c = -2; c <= l.planes + 1; ++c) {
                // Any pair of coordinates must clamp into the image before the address is formed;
                // one that overflowed could fault or return another pixel's value.
                for (int32_t a : coordinates)
                    for (int32_t b : coordinates) expect(Eval(state, "src", {a, b, c}), ModelSrc(*state, a, b, c));
                for (int32_t a : angles)
                    for (int32_t b : lengths) expect(Eval(state, "rad", {a, b, c}), ModelRad(*state, a, b, c));
            }
            // The state keeps the released address until the next UseImage, so no template that
            // samples may run in between.
            FreeGuarded(&image);
        }
    }
    placement = "";
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
