// Fixed cases of the formula language with their known outcomes, and the
// regression cases of random formulas that once differed between the sides.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/reference/random_formula.h"
#include "tests/reference/reference_run.h"

namespace reference {

// Tabulates formulas with hand-fixed outcomes, so that compiling and running them can be checked
// against plain numbers. A row names one of these context kinds, and FixedContext turns the kind
// into a filled FilterState plus a small image whose bytes encode their own position. The row's
// other columns then give the compile result, the selection, the code length and the returned
// value, with kSkip in those left open. Formulas with no fixed value are kept in a list of their
// own, and random ones are held as seeds. Formulas can change the generator and the cells, so a
// context has to be rebuilt before its next use.
enum FixedContextKind : int32_t {
    CtxStandard,  // X 5, Y 4, Z 4 at (2, 2) plane 1, pixel 10 20 30 40, after preparation
    // Shows the rounding of the weighted intensity: "i" is expected to be 254 here although all
    // the planes are 255.
    CtxWhite,     // the same with a white pixel
    // With red, green and blue equal, both colour differences vanish, so "u" and "v" are expected
    // to be 0.
    CtxGrey,      // the same with a grey pixel
    // Gives a second, independent starting point for rnd: the first rnd(0, 255) is 148 here but 10
    // in the standard context.
    CtxSeedOne,   // the generator seeded with 1, indices at 0 and 31
    // Proves that the functions read the tables held in the state. In the standard context
    // sin(256) and cos(0) are 512 each, yet the row that adds them to c2d(0, 5) and c2m(3, 4)
    // expects only 260 here.
    CtxNoTables,  // cosine, arctangent and magnitude tables still zero
};

// Equals -2147483647. INT32_MIN itself would not do as the marker, since several rows expect
// exactly that value, such as "2147483648" and add(2147483647, 1, 5). A new row must not expect
// -2147483647 as a real outcome, because it would be taken for a column to skip.
constexpr int32_t kSkip = INT32_MIN + 1;  // an outcome the case does not check

// Rows are filled by position, so the order of the members is part of the table's format: moving
// or inserting one shifts the meaning of the columns after it, often without a compile error
// because nearly all are int32_t.
struct FixedCase {
    const char* text;
    // An explicit length is needed when the text holds a NUL of its own. "r\0+g" is given as 4,
    // where a search for the NUL would stop at 1. Its expected value is 10, plain r, so the "+g"
    // behind the NUL is not compiled.
    int32_t length;      // -1: up to the NUL
    int32_t context;     // FixedContextKind
    // 0 compiled, 1 failed. A failure does not imply a routine that returns 0: "r g" fails at the
    // g, yet its routine still returns r, which is 10.
    int32_t result;      // compile result
    // Offsets from the start of the text, end exclusive. A failure selects the offending token, as
    // 4 to 7 for foo in "r + foo * 2", or is empty at the end of the text when something is still
    // awaited, as 6, 6 for "r + (g". A successful compile leaves an empty selection where reading
    // stopped.
    int32_t start, end;  // selection, or kSkip
    // Also checked for failed texts, where it includes the code written before the error. A lone
    // "-" gives 13 against 9 for an empty text, and "-5" gives 23 against 19 for a bare number:
    // the same 4 bytes of the negation both times.
    int32_t codeLength;  // with the documented template lengths, or kSkip
    // Compared as a signed 32-bit number, so "4294967295" is written as -1. It is filled in for
    // failed texts too, since they also leave a routine that can be run.
    int32_t value;       // what the routine returns, or kSkip
};

// Sliders of the fixed contexts: map 0 the identity, map 1 a rising ramp,
// map 2 a step at 100, map 3 the falling ramp from 64 to 192.
constexpr int32_t kFixedSliders[kSliderCount] = {255, 0, 128, 7, 100, 100, 64, 192};

// The fixed contexts' image: 5 x 4 pixels of 4 planes, byte = 100 + offset.
inline void FixedContext(int32_t kind, FilterState* st, ContextImage* image) {
    // Clears the state only up to showDialogNext; that member and whatever follows it keep what
    // the caller had. This must come first, as it would wipe the tables and settings made below.
    // It is also what leaves the tables zero for CtxNoTables, so a table moved behind
    // showDialogNext would break that context.
    std::memset(st, 0, offsetof(FilterState, showDialogNext));
    if (kind != CtxNoTables) BuildTrigTables(st);
    // Brings in the slider positions that ctl, val and map work from: ctl(2) is 128, the third
    // slider. A map takes two neighbouring sliders, so map 2 uses the pair 100, 100 and map 3 the
    // pair 64, 192.
    PrepareForRun(st, kFixedSliders);
    // Has to follow the preparation, so that the draws start from seed 1 and not from the
    // generator state the preparation leaves.
    if (kind == CtxSeedOne) SeedGenerator(st, 1);
    // These three sizes must agree with the image's width, height and planes below, because
    // sampling is clamped by them: src(99, 99, 0) ends at column 4, row 3, which is byte 76 and so
    // 176.
    st->X = 5;
    st->Y = 4;
    st->Z = 4;
    // The position is half of 5 and of 4, rounded down, so rad(0, 0, 0) reads this same pixel. It
    // also lies inside the image with a neighbour on each side, so the 3 x 3 window of cnv needs
    // no clamping: nine equal weights divided by 9 give the centre byte, 149.
    st->x = 2;
    st->y = 2;
    // Makes plane 1 the current one: "c" gives pixel[1], which is 20, and cnv works on the plane
    // with offset 1.
    st->z = 1;
    // Deliberately unlike the image bytes at (2, 2), which are 148 to 151. A formula that reads
    // the pixel in the state and one that samples the image therefore give different numbers: "r"
    // is 10, src(x, y, 0) is 148.
    const int32_t pixel[3][4] = {{10, 20, 30, 40}, {255, 255, 255, 255}, {77, 77, 77, 77}};
    // The seeded and the tableless contexts fall through to row 0 and share the standard pixel.
    const int32_t* chosen = pixel[kind == CtxWhite ? 1 : (kind == CtxGrey ? 2 : 0)];
    for (int32_t p = 0; p < 4; ++p) st->pixel[p] = chosen[p];
    image->width = 5;
    image->height = 4;
    image->planes = 4;
    // 5 pixels of 4 bytes with no padding; 4 such rows make the 80 bytes below.
    image->stride = 20;
    image->bytes.resize(80);
    // The byte at column x, row y, plane z is 100 + 20y + 4x + z, so an expected value tells which
    // byte was read: src(-3, 1, 2) clamps the column to 0 and gives 100 + 20 + 2 = 122. The
    // largest value is 179, so nothing wraps in 8 bits.
    for (int32_t k = 0; k < 80; ++k) image->bytes[size_t(k)] = uint8_t(100 + k);
    // Must equal image->stride. Only the strides enter the state here; the bytes stay owned by
    // image, and their address is not stored in st.
    st->inputStride = st->outputStride = 20;
}

// clang-format off
inline const FixedCase kFixedCases[] = {
    // Compile results and selections.
    {"r", -1, CtxStandard, 0, 1, 1, 17, 10},
    {"", -1, CtxStandard, 1, 0, 0, 9, 0},
    {"   \t\r\n", -1, CtxStandard, 1, 6, 6, 9, 0},
    {"r + (g", -1, CtxStandard, 1, 6, 6, 14, 0},
    {"r g", -1, CtxStandard, 1, 2, 3, 17, 10},
    {"min(r)", -1, CtxStandard, 1, 5, 6, 9, 0},
    {"(r, g)", -1, CtxStandard, 1, 2, 3, 9, 0},
    {"r, g", -1, CtxStandard, 0, 4, 4, 22, 20},
    {"rnd(0,9) ? r : g", -1, CtxStandard, 0, 16, 16, kSkip, kSkip},
    {"r ? g", -1, CtxStandard, 1, 5, 5, 9, 0},
    {"negate", -1, CtxStandard, 1, 0, 6, 9, 0},
    {"number", -1, CtxStandard, 1, 0, 6, 9, 0},
    {"error", -1, CtxStandard, 1, 0, 5, 9, 0},
    {"prolog", -1, CtxStandard, 1, 0, 6, 9, 0},
    {"r + foo * 2", -1, CtxStandard, 1, 4, 7, 14, 0},
    {"08", -1, CtxStandard, 1, 0, 2, 9, 0},
    {"09", -1, CtxStandard, 1, 0, 2, 9, 0},
    {"12ab", -1, CtxStandard, 1, 0, 4, 9, 0},
    {"0x", -1, CtxStandard, 0, 2, 2, 19, 0},
    {"00", -1, CtxStandard, 0, 2, 2, 19, 0},
    {"0x1g", -1, CtxStandard, 1, 3, 4, 19, 1},
    {"1abc", -1, CtxStandard, 1, 0, 4, 9, 0},
    {"x_y", -1, CtxStandard, 1, 1, 2, 18, 2},
    {"a = b", -1, CtxStandard, 1, 2, 3, 18, 40},
    {"r<<=g", -1, CtxStandard, 1, 3, 4, 14, 0},
    {"r!==g", -1, CtxStandard, 1, 3, 4, 22, 0},
    {"r===g", -1, CtxStandard, 1, 3, 4, 22, 0},
    {"r\vg", -1, CtxStandard, 1, 1, 2, 17, 10},
    {"r\240", -1, CtxStandard, 1, 1, 2, 17, 10},
    {"r # g", -1, CtxStandard, 1, 2, 3, 17, 10},
    {"r)", -1, CtxStandard, 1, 1, 2, 17, 10},
    {"r//comment", -1, CtxStandard, 0, 10, 10, 17, 10},
    {"r//comment\ng", -1, CtxStandard, 0, 12, 12, 17, 10},
    {"r//comment\r\ng", -1, CtxStandard, 1, 12, 13, 17, 10},
    {"r/ /c\r+g", -1, CtxStandard, 1, 3, 4, 23, 0},
    {"r//a\r//b\r\n+g", -1, CtxStandard, 0, 12, 12, 26, 30},
    {"r\0+g", 4, CtxStandard, 0, 2, 2, 17, 10},
    {"R", -1, CtxStandard, 0, 1, 1, 20, 255},
    {"rmax", -1, CtxStandard, 0, 4, 4, 20, 255},
    {"src0(x,y,0)", -1, CtxStandard, 0, 11, 11, 121, 148},
    {"cnv1(0,0,0,0,1,0,0,0,0,1)", -1, CtxStandard, 0, 25, 25, kSkip, 149},
    {"min(1,2", -1, CtxStandard, 1, 7, 7, 9, 0},
    {"min(1 2)", -1, CtxStandard, 1, 6, 7, 9, 0},
    {"min 1", -1, CtxStandard, 1, 4, 5, 9, 0},
    {"sin()", -1, CtxStandard, 1, 4, 5, 9, 0},
    {"r ? g : ", -1, CtxStandard, 1, 8, 8, 20, 0},
    {"()", -1, CtxStandard, 1, 1, 2, 9, 0},
    {"-", -1, CtxStandard, 1, 1, 1, 13, 0},
    {"r +", -1, CtxStandard, 1, 3, 3, 14, 0},
    // Numbers: three bases, wrapping, no negative literals.
    {"4294967295", -1, CtxStandard, 0, 10, 10, 19, -1},
    {"0xFFFFFFFF", -1, CtxStandard, 0, 10, 10, 19, -1},
    {"2147483648", -1, CtxStandard, 0, 10, 10, 19, INT32_MIN},
    {"4294967296", -1, CtxStandard, 0, 10, 10, 19, 0},
    {"0x1234abCD", -1, CtxStandard, 0, 10, 10, 19, 0x1234ABCD},
    {"0X7f", -1, CtxStandard, 0, 4, 4, 19, 127},
    {"0777", -1, CtxStandard, 0, 4, 4, 19, 511},
    {"-5", -1, CtxStandard, 0, 2, 2, 23, -5},
    // Operators.
    {"7 / 0", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 0},
    {"7 % 0", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 0},
    {"-7 / 2", -1, CtxStandard, 0, kSkip, kSkip, kSkip, -3},
    {"-7 % 2", -1, CtxStandard, 0, kSkip, kSkip, kSkip, -1},
    {"(0-2147483647-1) / -1", -1, CtxStandard, 0, kSkip, kSkip, kSkip, INT32_MIN},
    {"(0-2147483647-1) % -1", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 0},
    {"-8 >> 1", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 2147483644},
    {"1 << 33", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 2},
    {"-1 >> 28", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 15},
    {"3 < 5", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 1},
    {"5 > 3", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 1},
    {"4 <= 4", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 1},
    {"-1 < 1", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 1},
    {"5 >= 6", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 0},
    {"!5", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 0},
    {"!0", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 1},
    {"2 && 3", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 1},
    {"0 || 7", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 1},
    {"~!0", -1, CtxStandard, 0, kSkip, kSkip, kSkip, -2},
    {"- - 5", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 5},
    // The precedence order and left grouping.
    {"1 << 2 < 3", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 2},
    {"1 == 2 < 3", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 1},
    {"3 < 2 < 1", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 1},
    {"6 | 3 ^ 5", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 2},
    {"6 ^ 3 | 5", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 5},
    {"1 | 2 & 3", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 3},
    {"5 & 3 == 3", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 1},
    {"1 + 2 << 3", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 24},
    {"16 >> 2 + 1", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 2},
    {"2 + 3 * 4", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 14},
    {"10 - 3 - 2", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 5},
    {"100 / 10 / 5", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 2},
    {"1 || 0 && 0", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 1},
    {"2 && 3 | 4", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 1},
    {"1 ? 2 : 0 ? 3 : 4", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 2},
    {"0 ? 2 : 0 ? 3 : 4", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 4},
    {"0 ? 2 : 1 ? 3 : 4", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 3},
    {"1, 2, 3", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 3},
    // Both branches run: the put in the branch not chosen still stores.
    {"0 ? put(5,1) : 2, get(1)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 5},
    {"0 && put(6,2), get(2)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 6},
    // Pixel values, constants, coordinates.
    {"i", -1, CtxWhite, 0, kSkip, kSkip, kSkip, 254},
    {"u", -1, CtxGrey, 0, kSkip, kSkip, kSkip, 0},
    {"v", -1, CtxGrey, 0, kSkip, kSkip, kSkip, 0},
    {"c", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 20},
    {"G + D + tmax + rmin", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 1280},
    {"total + t + tmin", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 1},
    {"p + 10 * pmax", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 41},
    {"d", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 0},
    {"m", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 1},
    // Plain functions.
    {"get(300)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 300},
    {"get(-7)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, -7},
    {"put(43, 256)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 43},
    {"put(42, 3), get(3)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 42},
    {"ctl(8)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 0},
    {"ctl(-1)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 0},
    {"ctl(2)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 128},
    {"val(8, 10, 20)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 0},
    {"val(2, 10, 20)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 15},
    {"val(2, 100, 0)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 50},
    {"map(4, 10)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 0},
    {"map(0, 77)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 77},
    {"map(0, -5) + map(0, 300)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 255},
    {"map(2, 99)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 0},
    {"map(2, 100)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 255},
    {"map(3, 65)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 254},
    {"map(3, 128)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 128},
    {"map(3, 191)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 2},
    {"map(3, 192)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 0},
    {"add(200, 100, 255)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 255},
    {"add(2147483647, 1, 5)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, INT32_MIN},
    {"sub(10, 20, 0)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 0},
    {"dif(3, 10)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 7},
    {"abs(0-2147483647-1)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, INT32_MIN},
    {"mix(200, 100, 64, 256)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 125},
    {"mix(200, 100, 64, 0)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 0},
    {"scl(128, 0, 255, 0, 100)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 50},
    {"scl(300, 0, 255, -10, 10)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 13},
    {"scl(5, 3, 3, 10, 20)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 0},
    {"sqr(99)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 9},
    {"sqr(100)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 10},
    {"sqr(-5)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, -5},
    {"sqr(2147483647)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 46340},
    {"rst(77)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 0},
    // Polar procedures and tables.
    {"c2d(0, 5)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 256},
    {"c2d(-5, 0)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 512},
    {"c2d(0, -5)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, -256},
    {"c2d(0, 0)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 0},
    {"c2d(2000, 1)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 0},
    {"c2m(7, 7)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 9},
    {"c2m(0, 0)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 0},
    {"sin(256)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 512},
    {"sin(0)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 0},
    {"cos(0)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 512},
    {"cos(512)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, -512},
    {"tan(128)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 1024},
    {"tan(256)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 0},
    {"r2x(0, 3)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 3},
    {"r2x(512, 1)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, -1},
    {"sin(256) + cos(0) + c2d(0, 5) + c2m(3, 4)", -1, CtxNoTables, 0, kSkip, kSkip, kSkip, 260},
    // Sampling the input image.
    {"src(-3, 1, 2)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 122},
    {"src(99, 99, 0)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 176},
    {"src(0, 0, 4)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 0},
    {"src(0, 0, -1)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 0},
    {"cnv(1,1,1,1,1,1,1,1,1,9)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 149},
    {"cnv(1,1,1,1,1,1,1,1,1,0)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 0},
    {"cnv(0,0,0,0,2147483648,0,0,0,0,-1)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, INT32_MIN},
    {"rad(0, 0, 0)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 148},
    {"rad(0, 100, 0)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 156},
    {"rad(0, 0, 4)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 0},
    // The generator after the per-run preparation, and after seeding with 1.
    {"rnd(0, 255)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 10},
    {"rnd(0, 255), rnd(0, 255)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 35},
    {"rnd(7, 3), rnd(0, 255)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 35},
    {"rnd(7, 3)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 0},
    {"rnd(5, 5)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 5},
    {"0 ? rnd(0,255) : 1, rnd(0, 255)", -1, CtxStandard, 0, kSkip, kSkip, kSkip, 35},
    {"rnd(0,255),rnd(0,255),rnd(0,255),rnd(0,255),rnd(0,255),rnd(0,255),rnd(0,255),rnd(0,255)",
     -1, CtxStandard, 0, kSkip, kSkip, kSkip, 91},
    {"rnd(0, 255)", -1, CtxSeedOne, 0, kSkip, kSkip, kSkip, 148},
    {"rnd(0,255), rnd(0,255), rnd(0,255), rnd(0,255)", -1, CtxSeedOne, 0, kSkip, kSkip, kSkip, 0},
};
// clang-format on

// Formulas whose value is the implementer's choice: they must still return.
inline const char* const kUnspecifiedFormulas[] = {
    "mix(2147483647, 0, 2147483647, 1)",
    "mix(0, 2147483647, -2147483647, 1)",
    "mix(2147483647, 2147483647, 2147483647, -1)",
    "scl(2147483647, 0, 1, 0, 2147483647)",
    "scl(-2147483647, 1, 0, 7, 2147483647)",
    "c2d(2097152, 2097152)",
    "c2d(0-2147483647-1, 5)",
    "c2d(2147483647, -2147483647)",
    "c2m(2097152, 3000000)",
    "c2m(0-2147483647-1, 0-2147483647-1)",
    "c2m(-2147483647, 2147483647)",
};

// Random cases that once differed: the formula's seed and kind and the
// context's seed, pasted from the differential test's report of a mismatch.
struct RegressionCase {
    // Stands for the formula text, which is generated again from it. A stored seed therefore keeps
    // its meaning only while the random generator makes the same draws in the same order. A
    // decimal seed above 9223372036854775807 needs a u suffix.
    uint64_t formulaSeed;
    // Belongs with the seed: both are needed to arrive at the same text again.
    int32_t formulaKind;  // 0 well-formed, 1 costly, 2 malformed
    // Kept apart from the formula's seed, so one formula can be listed with several contexts.
    uint64_t contextSeed;
};

// A vector, because an array of unknown bound cannot be initialised from an empty list. While it
// is empty, a loop over it simply does nothing. A row is written as formula seed, kind, context
// seed.
inline const std::vector<RegressionCase> kRegressionCases = {
};

}  // namespace reference
