// Random formulas (well-formed, costly and malformed) and random contexts.
#include "tests/reference/random_formula.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "tests/reference/reference_run.h"

namespace reference {

// Draws random formulas by walking a small grammar downwards, and random evaluation states to run
// them in. The grammar functions pass a Writer down and append tokens to its text through Put,
// while a falling depth bounds the nesting. RandomFormula retries that walk until the text fits,
// MalformedFormula damages its result, and HeavyFormula instead joins fixed terms and compiles
// them to watch the code length. RandomContext fills a FilterState and a matching image. The
// Random passed in is the only generator state, and each draw advances it, so adding or removing a
// draw changes what a given seed yields afterwards.
uint32_t Next32(Random& random) {
    uint64_t z = (random.state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return uint32_t((z ^ (z >> 31)) >> 16);
}

// Both ends are inclusive, and low must not exceed high: with high one below low the span is 0 and
// the modulo divides by zero. The span is taken in 64 bits because the full int32_t range has 2^32
// values. Range(random, -2, 9) has a span of 12 and adds 0 to 11 to -2.
int32_t Range(Random& random, int32_t low, int32_t high) {
    uint64_t span = uint64_t(int64_t(high) - low) + 1;
    return int32_t(int64_t(low) + int64_t(Next32(random) % span));
}

// Uses up one draw whatever the percentage; 0 gives false and 100 gives true.
bool Chance(Random& random, int32_t percent) { return Range(random, 0, 99) < percent; }

namespace {

// What a function argument is mostly meant to be, so that the interesting
// ranges (valid and just outside) are hit often.
enum Hint : uint8_t {
    // A hint steers the numbers HintValue draws; Variable heeds just HintCoord and HintPlane and
    // treats the rest alike.
    HintAny, HintSmall, HintIndex8, HintIndex4, HintCell, HintPlane, HintCoord, HintAngle,
    HintLength, HintWeight, HintDivisor, HintBig,
};

// Call writes exactly count arguments and reads that many hints, so count has to match the list
// beside it. The array has ten places because the longest calls, the cnv family, take ten.
struct FunctionShape {
    const char* name;
    Hint args[10];
    int32_t count;
};

const FunctionShape kFunctions[] = {
    {"min", {HintAny, HintAny}, 2},
    {"max", {HintAny, HintAny}, 2},
    {"abs", {HintAny}, 1},
    {"add", {HintSmall, HintSmall, HintSmall}, 3},
    {"sub", {HintSmall, HintSmall, HintSmall}, 3},
    {"dif", {HintAny, HintAny}, 2},
    {"mix", {HintSmall, HintSmall, HintSmall, HintDivisor}, 4},
    {"scl", {HintSmall, HintSmall, HintSmall, HintSmall, HintSmall}, 5},
    {"sqr", {HintBig}, 1},
    {"rnd", {HintSmall, HintSmall}, 2},
    {"rst", {HintSmall}, 1},
    {"ctl", {HintIndex8}, 1},
    {"val", {HintIndex8, HintSmall, HintSmall}, 3},
    {"map", {HintIndex4, HintCell}, 2},
    {"src", {HintCoord, HintCoord, HintPlane}, 3},
    {"src0", {HintCoord, HintCoord, HintPlane}, 3},
    {"src1", {HintCoord, HintCoord, HintPlane}, 3},
    {"cnv", {HintWeight, HintWeight, HintWeight, HintWeight, HintWeight, HintWeight, HintWeight,
             HintWeight, HintWeight, HintDivisor}, 10},
    {"cnv0", {HintWeight, HintWeight, HintWeight, HintWeight, HintWeight, HintWeight, HintWeight,
              HintWeight, HintWeight, HintDivisor}, 10},
    {"cnv1", {HintWeight, HintWeight, HintWeight, HintWeight, HintWeight, HintWeight, HintWeight,
              HintWeight, HintWeight, HintDivisor}, 10},
    {"rad", {HintAngle, HintLength, HintPlane}, 3},
    {"rad0", {HintAngle, HintLength, HintPlane}, 3},
    {"rad1", {HintAngle, HintLength, HintPlane}, 3},
    {"c2d", {HintCoord, HintCoord}, 2},
    {"c2m", {HintCoord, HintCoord}, 2},
    {"r2x", {HintAngle, HintLength}, 2},
    {"r2y", {HintAngle, HintLength}, 2},
    {"sin", {HintAngle}, 1},
    {"cos", {HintAngle}, 1},
    {"tan", {HintAngle}, 1},
    {"get", {HintCell}, 1},
    {"put", {HintSmall, HintCell}, 2},
};

// Every name used without parentheses, synonyms included.
const char* const kVariables[] = {
    "r", "g", "b", "a", "c", "i", "u", "v", "d", "m", "R", "G", "B", "A", "C", "I", "U", "V",
    "D", "M", "x", "y", "z", "X", "Y", "Z", "xmin", "ymin", "zmin", "rmin", "tmax",
    "rmax", "gmin", "gmax", "bmin", "bmax", "amin", "amax", "cmin", "cmax", "imin", "imax",
    "umin", "umax", "vmin", "vmax", "xmax", "ymax", "zmax", "dmin", "dmax", "mmin", "mmax",
    "r0", "g0", "b0", "a0", "c0", "i0", "u0", "v0", "d0", "m0",
    "r1", "g1", "b1", "a1", "c1", "i1", "u1", "v1", "d1", "m1",
    "p", "pmin", "pmax", "t", "tmin", "total",
};

// Operators are strung together with no regard to precedence; how the operands group is left to
// whoever parses the text.
const char* const kBinaryOperators[] = {
    "||", "&&", "|", "^", "&", "<<", ">>", "==", "!=", "<", "<=", ">", ">=",
    "+", "-", "*", "/", "%",
};

const char* const kPrefixOperators[] = {"!", "~", "+", "-"};

// The plain space is listed three times so that it comes up in 3 of 9 picks.
const char* const kSpaces[] = {" ", " ", " ", "  ", "\t", "\n", "\r\n", "\f", "\r"};

// Several are near misses of real names, in case (Rmax, MIN) or in a trailing character (sin2,
// cnv2, xmaxx).
const char* const kUnknownNames[] = {
    "foo", "negate", "number", "error", "prolog", "epilog", "Rmax", "MIN", "sin2", "q",
    "Src", "cnv2", "xmaxx", "n", "w", "rnd0", "abcdefgh",
};

const char* const kBadNumbers[] = {"08", "09", "12ab", "0x1g", "1e5", "099", "0b1", "7f", "0xx1"};

template <typename T, size_t N>
const T& Pick(Random& random, const T (&items)[N]) {
    return items[Range(random, 0, int32_t(N) - 1)];
}

// Works on plain ASCII ranges, so the locale has no say. Put passes bytes as 0 to 255, and 0 for
// an empty text, which is not a word character.
bool IsWordChar(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Holds the caller's generator by reference, so a Writer that is thrown away still leaves the
// generator advanced.
struct Writer {
    Random& random;
    std::string text;
};

// The body is 0 to 12 bytes from 1 to 255, never a NUL. With last set no line end is written, so
// whatever was appended afterwards would belong to the comment.
void Comment(Writer& w, bool last) {
    w.text += "//";
    int32_t length = Range(w.random, 0, 12);
    for (int32_t k = 0; k < length; ++k) {
        int c = Range(w.random, 1, 255);
        if (c == 13) c = 10;  // a line feed alone does not end a comment
        w.text += char(c);
    }
    // Both endings hold a carriage return; without one the next token would be swallowed by the
    // comment.
    if (!last) w.text += Chance(w.random, 50) ? "\r" : "\r\n";
}

// Appends a token, with white space or a comment before it now and then,
// and always where the two tokens would otherwise run together.
void Put(Writer& w, const std::string& token) {
    int last = w.text.empty() ? 0 : uint8_t(w.text.back());
    // Without a separator, "x" followed by "12" would read as the single name "x12".
    bool joins = (IsWordChar(last) && IsWordChar(uint8_t(token[0])));
    // One roll settles both choices: below 25 adds white space, 98 and 99 add a comment. The two
    // meet only when the tokens would join.
    int32_t roll = Range(w.random, 0, 99);
    if (roll < 25 || joins) w.text += Pick(w.random, kSpaces);
    if (roll >= 98) {
        // After a division sign the comment would make "///", which starts a comment one character
        // early and loses the operator, so a space goes between.
        if (!w.text.empty() && w.text.back() == '/') w.text += ' ';
        Comment(w, false);
    }
    w.text += token;
}

// Builds the number from its last digit forwards; 300 in base 16 gives 'c', then '2', then '1',
// hence "12c". The loop body runs before its test so that 0 becomes "0" and not an empty text.
std::string Digits(uint64_t value, int32_t base, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[value % uint64_t(base)]);
        value /= uint64_t(base);
    } while (value > 0);
    return out;
}

// A literal whose 32-bit value is `value` (taken unsigned), written in one
// of the three bases, sometimes with extra leading zeros or wrapping bits.
std::string NumberText(Random& random, uint32_t value) {
    uint64_t wide = value;
    // Adding a multiple of 2^32 leaves the low 32 bits alone: 5 may be written as 4294967301,
    // which is 5 again once cut to 32 bits.
    if (Chance(random, 5)) wide += uint64_t(Range(random, 1, 3)) << 32;
    // Six forms in ten are decimal, three hexadecimal and one octal.
    int32_t form = Range(random, 0, 9);
    if (form < 6) return Digits(wide, 10, false);
    if (form < 9) {
        std::string prefix = Chance(random, 80) ? "0x" : "0X";
        std::string zeros(size_t(Range(random, 0, 2)), '0');
        if (wide == 0 && Chance(random, 30)) return prefix;  // "0x" alone is 0
        bool mixed = Chance(random, 50);
        std::string out = prefix;
        out += zeros;
        out += Digits(wide, 16, mixed);
        return out;
    }
    if (wide == 0) return Chance(random, 50) ? "00" : "0";
    // The leading zero marks the base, so 8 is written "010".
    std::string octal = "0";
    octal += Digits(wide, 8, false);
    return octal;
}

// Ranges run past the useful values on purpose, to reach arguments that are out of bounds as well
// as valid ones. Callers must therefore not rely on the hint as a limit.
int32_t HintValue(Random& random, Hint hint) {
    // Now and then anything at all, extremes included, whatever the hint.
    if (hint != HintAny && Chance(random, 8)) hint = HintAny;
    switch (hint) {
    case HintIndex8: return Range(random, -2, 9);
    case HintIndex4: return Range(random, -1, 4);
    case HintCell: return Chance(random, 80) ? Range(random, -3, 258) : Range(random, -100000, 100000);
    case HintPlane: return Range(random, -1, 4);
    case HintCoord:
        if (Chance(random, 85)) return Range(random, -4, 44);
        if (Chance(random, 50)) return Range(random, -3000, 3000);
        // Around the largest magnitudes the polar procedures define.
        return (Chance(random, 50) ? 1 : -1) * ((1 << 21) - Range(random, -2, 2));
    case HintAngle:
        // Exact multiples of 256, from -1024 to 1024, which the plain draw below would seldom hit.
        if (Chance(random, 30)) return Range(random, -4, 4) * 256;
        return Range(random, -2100, 2100);
    case HintLength: return Range(random, -5, 60);
    case HintWeight: return Range(random, -4, 4);
    case HintDivisor: {
        // Zero and negative divisors are included so that those paths are exercised too.
        static const int32_t kDivisors[] = {0, 1, -1, 2, 9, 16, 255, 256, 3, -7};
        return Pick(random, kDivisors);
    }
    case HintBig:
        if (Chance(random, 40)) return Range(random, -5, 400);
        return int32_t(Next32(random));
    case HintSmall: return Range(random, -20, 300);
    case HintAny:
    default: {
        static const int32_t kSpecial[] = {
            0, 1, -1, 2, 7, 31, 32, 33, 255, 256, 1023, 1024, 65535, 65536,
            2147483647, int32_t(0x80000000u), int32_t(0xFFFFFFFEu), 0x7FFF, 0x8000, 2097152,
        };
        // Half of the values are small, three in ten come from the special list, and two in ten
        // are any 32-bit pattern.
        int32_t roll = Range(random, 0, 9);
        if (roll < 5) return Range(random, 0, 300);
        if (roll < 8) return Pick(random, kSpecial);
        return int32_t(Next32(random));
    }
    }
}

void Literal(Writer& w, int32_t value) {
    // No negative literals: a minus sign is the unary operator.
    if (value < 0 && value != INT32_MIN && Chance(w.random, 85)) {
        // The sign and the digits are separate tokens, so white space or a comment may fall
        // between them. INT32_MIN is kept out of this branch because negating it overflows.
        Put(w, "-");
        Put(w, NumberText(w.random, uint32_t(-value)));
        return;
    }
    // The negative values left over are written as their unsigned pattern: -1 becomes 4294967295
    // or the same number in another base.
    Put(w, NumberText(w.random, uint32_t(value)));
}

void Variable(Writer& w, Hint hint) {
    if (hint == HintCoord && Chance(w.random, 60)) {
        static const char* const kCoords[] = {"x", "y", "X", "Y", "xmax", "ymax", "xmin"};
        Put(w, Pick(w.random, kCoords));
        return;
    }
    if (hint == HintPlane && Chance(w.random, 60)) {
        static const char* const kPlanes[] = {"z", "p", "Z", "pmax", "zmin"};
        Put(w, Pick(w.random, kPlanes));
        return;
    }
    Put(w, Pick(w.random, kVariables));
}

void Leaf(Writer& w, Hint hint) {
    if (Chance(w.random, hint == HintAny ? 50 : 70)) {
        Literal(w, HintValue(w.random, hint));
    } else {
        Variable(w, hint);
    }
}

// Declared early because the grammar is a cycle: Conditional calls Binary, then Unary, Primary
// and, through a call or parentheses, Conditional again.
void Conditional(Writer& w, int32_t depth, Hint hint);

// Nesting costs two levels of depth, one in Binary and one here. Starting from depth 7, calls can
// sit at depths 6, 4 and 2, so at most three are nested.
void Call(Writer& w, int32_t depth) {
    const FunctionShape& f = Pick(w.random, kFunctions);
    Put(w, f.name);
    Put(w, "(");
    for (int32_t k = 0; k < f.count; ++k) {
        if (k > 0) Put(w, ",");
        if (depth <= 1 || Chance(w.random, 55)) {
            Leaf(w, f.args[k]);
        } else {
            // Arguments come from Conditional and not from Sequence, since a bare comma would be
            // taken as the start of another argument.
            Conditional(w, depth - 1, f.args[k]);
        }
    }
    Put(w, ")");
}

void Primary(Writer& w, int32_t depth, Hint hint) {
    // Once depth is used up the roll is fixed at 0, which forces a leaf and ends the recursion.
    // Otherwise 40 in 100 are leaves, 38 calls and 22 parentheses.
    int32_t roll = depth <= 0 ? 0 : Range(w.random, 0, 99);
    if (roll < 40) {
        Leaf(w, hint);
    } else if (roll < 78) {
        Call(w, depth);
    } else {
        Put(w, "(");
        Conditional(w, depth - 1, hint);
        Put(w, ")");
    }
}

void Unary(Writer& w, int32_t depth, Hint hint) {
    int32_t prefixes = Chance(w.random, 15) ? Range(w.random, 1, 3) : 0;
    for (int32_t k = 0; k < prefixes; ++k) Put(w, Pick(w.random, kPrefixOperators));
    Primary(w, depth, hint);
}

// Writes one to four operands, and just one when depth is 0 or less. The hint goes to each
// operand, not to the result, so a sum of coordinates may well leave the range the hint aims at.
void Binary(Writer& w, int32_t depth, Hint hint) {
    int32_t operators = depth <= 0 || Chance(w.random, 45) ? 0 : Range(w.random, 1, 3);
    Unary(w, depth - 1, hint);
    for (int32_t k = 0; k < operators; ++k) {
        Put(w, Pick(w.random, kBinaryOperators));
        Unary(w, depth - 1, hint);
    }
}

void Conditional(Writer& w, int32_t depth, Hint hint) {
    Binary(w, depth, hint);
    if (depth > 0 && Chance(w.random, 12)) {
        Put(w, "?");
        // Both branches get a smaller depth, so chains of conditionals come to an end.
        Conditional(w, depth - 1, hint);
        Put(w, ":");
        Conditional(w, depth - 1, hint);
    }
}

// Commas join whole expressions at the top level only. At depth 0 there is a single expression,
// which RandomFormula needs to get down to a short text.
void Sequence(Writer& w, int32_t depth) {
    Conditional(w, depth, HintAny);
    while (depth > 0 && Chance(w.random, 15)) {
        Put(w, ",");
        Conditional(w, depth, HintAny);
    }
}

// Inserts `piece` at a random place in text.
void InsertAt(Random& random, std::string* text, const std::string& piece) {
    // The text's size is a valid position too, so a piece may land at the very end, or in an empty
    // text.
    size_t at = size_t(Range(random, 0, int32_t(text->size())));
    text->insert(at, piece);
}

// Applies one of ten kinds of damage with equal chance. Some leave the text as it was, for
// instance when it is empty or has no parenthesis to delete, and others may still yield a valid
// formula, so callers cannot assume that the result fails to compile.
void Mutate(Random& random, std::string* text) {
    int32_t kind = Range(random, 0, 9);
    int32_t size = int32_t(text->size());
    switch (kind) {
    case 0:
        // An empty text must be skipped: Range from 0 to -1 has no values to choose from.
        if (size > 0) text->erase(size_t(Range(random, 0, size - 1)), 1);
        break;
    case 1: {
        static const char kNasty[] = "()=,?:#$;._@[]{}\\`'\"!<>&|^~+-*/%xX0189aZ";
        // sizeof counts the closing NUL and Range includes its upper end, hence the 2 taken off.
        std::string piece(1, kNasty[Range(random, 0, int32_t(sizeof kNasty) - 2)]);
        static const int kControls[] = {11, 127, 160, 200, 255, 1, 27};
        if (Chance(random, 15)) piece = std::string(1, char(Pick(random, kControls)));
        InsertAt(random, text, piece);
        break;
    }
    case 2:
        if (size > 0) (*text)[size_t(Range(random, 0, size - 1))] = char(Range(random, 33, 126));
        break;
    case 3: InsertAt(random, text, Chance(random, 50) ? "(" : ")"); break;
    case 4: {
        size_t at = text->find(Chance(random, 50) ? ')' : '(');
        if (at != std::string::npos) text->erase(at, 1);
        break;
    }
    // The spaces around the piece keep it a token of its own instead of melting into its
    // neighbours.
    case 5: InsertAt(random, text, std::string(" ") + Pick(random, kBadNumbers) + " "); break;
    case 6: InsertAt(random, text, std::string(" ") + Pick(random, kUnknownNames) + " "); break;
    case 7:
        if (Chance(random, 70)) {
            if (size > 0) text->resize(size_t(Range(random, 0, size - 1)));
        } else {
            // A token around the 255 characters that the lexer keeps.
            std::string token(size_t(Range(random, 250, 300)), Chance(random, 50) ? 'q' : '7');
            if (Chance(random, 50)) token.back() = 'e';
            InsertAt(random, text, " " + token + " ");
        }
        break;
    case 8: InsertAt(random, text, Chance(random, 50) ? "," : (Chance(random, 50) ? "?" : ":")); break;
    // Built from a count and a character because the literal "\0" would convert to an empty
    // string.
    default: InsertAt(random, text, std::string(1, '\0')); break;
    }
}

void FillImage(Random& random, ContextImage* image) {
    // The last row has no padding after it. With 3 rows, a stride of 8, 2 pixels and 3 planes this
    // gives 2 * 8 + 6 = 22 bytes. Height must be at least 1.
    image->bytes.assign(size_t((image->height - 1) * image->stride + image->width * image->planes), 0);
    // Style 0 is flat, 1 a ramp in steps of 7 that wraps at 256, and both 2 and 3 are noise, which
    // makes noise half of the images.
    int32_t style = Range(random, 0, 3);
    uint8_t level = uint8_t(Range(random, 0, 255));
    for (size_t k = 0; k < image->bytes.size(); ++k) {
        if (style == 0) image->bytes[k] = level;
        else if (style == 1) image->bytes[k] = uint8_t(k * 7 + level);
        else image->bytes[k] = uint8_t(Next32(random));
    }
}

}  // namespace

// maxLength must leave room for at least one character, because the loop ends only when a text
// fits.
std::string RandomFormula(Random& random, int32_t maxLength) {
    int32_t depth = Range(random, 0, 7);
    for (;;) {
        Writer w{random, {}};
        if (Chance(random, 5)) Put(w, " ");
        Sequence(w, depth);
        if (Chance(random, 5)) {
            w.text += ' ';
            Comment(w, true);
        }
        if (int32_t(w.text.size()) <= maxLength) return w.text;
        // A text that is too long is dropped whole rather than cut, which could break it. The next
        // try is shallower, down to depth 0, where a lone operand with a few prefixes remains.
        depth = depth > 0 ? depth - 1 : 0;
    }
}

// Adds a term and an operator at a time until the compiled length reaches the target. When the
// text would pass kMaxFormulaLength first, it returns what it has, so the target may be missed.
std::string HeavyFormula(Random& random) {
    static const char* const kTerms[] = {
        "cnv(1,2,1,2,4,2,1,2,1,16)", "d", "m", "M", "rad(d,m,z)", "src(x+1,y-1,z)", "c2d(x,y)",
        "c2m(x-X/2,y-Y/2)", "i+u+v", "rnd(0,255)", "tan(x*8)", "map(1,c)", "val(2,0,255)",
        "scl(r,0,255,10,20)", "put(get(3)+1,3)",
    };
    static const TemplateLengths lengths = DocumentedTemplateLengths();
    // The range lies on both sides of 2048, so some formulas fit the code buffer and others
    // overflow it.
    int32_t target = Range(random, 1700, 2400);
    std::string text;
    Program program;
    for (;;) {
        const char* term = Pick(random, kTerms);
        std::string piece = text.empty() ? term : std::string(Pick(random, kBinaryOperators)) + term;
        if (int32_t(text.size() + piece.size()) > kMaxFormulaLength) return text;
        text += piece;
        // Measured with the documented lengths; the module's may differ a little.
        CompileText(text.c_str(), 0, int32_t(text.size()), lengths, 1 << 20, &program);
        if (program.codeLength >= target) return text;
    }
}

std::string MalformedFormula(Random& random, int32_t maxLength) {
    // The 16 characters held back leave room for small insertions, so maxLength has to be above
    // 16.
    std::string text = RandomFormula(random, maxLength - 16);
    int32_t mutations = Range(random, 1, 3);
    for (int32_t k = 0; k < mutations; ++k) Mutate(random, &text);
    // The long token from Mutate can add about 300 characters, far beyond that reserve.
    if (int32_t(text.size()) > maxLength) text.resize(size_t(maxLength));
    return text;
}

void RandomContext(Random& random, FilterState* st, ContextImage* image) {
    // Clears only the members before showDialogNext; that one and those after it keep what the
    // caller had. Members of the head that are not set below stay zero.
    std::memset(st, 0, offsetof(FilterState, showDialogNext));
    int32_t shapes = Range(random, 0, 9);
    st->X = shapes == 0 ? 1 : Range(random, 1, 40);
    st->Y = shapes == 1 ? 1 : Range(random, 1, 40);
    st->Z = Chance(random, 90) ? Range(random, 3, 4) : Range(random, 1, 2);
    // A quarter of the draws go to the first or last column, where neighbouring pixels fall
    // outside the image. X must be set by now.
    st->x = Chance(random, 25) ? (Chance(random, 50) ? 0 : st->X - 1) : Range(random, 0, st->X - 1);
    st->y = Chance(random, 25) ? (Chance(random, 50) ? 0 : st->Y - 1) : Range(random, 0, st->Y - 1);
    st->z = Range(random, 0, st->Z - 1);
    // Planes from Z upwards keep the zero from the memset.
    for (int32_t p = 0; p < st->Z; ++p) st->pixel[p] = Range(random, 0, 255);
    for (int32_t& value : st->ctl) value = Chance(random, 10) ? 255 * Range(random, 0, 1) : Range(random, 0, 255);
    for (int32_t i = 0; i < kMapCount; ++i) {
        if (Chance(random, 85)) {
            // Map i is ramped between its own pair of sliders, 2 and 3 for map 1, so the sliders
            // have to be filled first.
            BuildMapRamp(st->ctl[2 * i + 1], st->ctl[2 * i], st->mapTable[i]);
        } else {
            for (uint8_t& entry : st->mapTable[i]) entry = uint8_t(Next32(random));
        }
    }
    if (Chance(random, 90)) BuildTrigTables(st);
    SeedGenerator(st, int32_t(Next32(random)));
    if (Chance(random, 40)) {
        // Set after SeedGenerator so that these positions stand whatever it leaves in them.
        st->rndNext = 0;
        st->rndNextP = 31;
    } else {
        st->rndNext = int16_t(Range(random, 0, 55));
        st->rndNextP = int16_t(Range(random, 0, 55));
    }
    for (int32_t& cell : st->cells) cell = Chance(random, 70) ? 0 : int32_t(Next32(random));
    st->rstSeed = Chance(random, 50) ? 0 : int32_t(Next32(random));
    // Bounds are drawn independently, so a lower one may exceed its upper one.
    for (int32_t& bound : st->areaBounds) bound = Range(random, -5, 500);

    image->width = st->X;
    image->height = st->Y;
    image->planes = st->Z;
    // Half of the images have padded rows, which shows up code that takes width times planes for
    // the stride.
    image->stride = st->X * st->Z + (Chance(random, 50) ? 0 : Range(random, 1, 13));
    st->inputStride = image->stride;
    st->outputStride = image->stride;
    FillImage(random, image);
}

std::string DescribeContext(const FilterState& st) {
    char line[512];
    std::string out;
    std::snprintf(line, sizeof line, "X=%d Y=%d Z=%d x=%d y=%d z=%d stride=%d pixel=[", int(st.X), int(st.Y),
                  int(st.Z), int(st.x), int(st.y), int(st.z), int(st.inputStride));
    out += line;
    // Prints four values even when Z is smaller; after RandomContext the extra ones are 0.
    for (int32_t p = 0; p < 4; ++p) {
        if (p) out += ' ';
        out += std::to_string(st.pixel[p]);
    }
    out += "] ctl=[";
    for (int32_t k = 0; k < kSliderCount; ++k) {
        if (k) out += ' ';
        out += std::to_string(st.ctl[k]);
    }
    int32_t usedCells = 0;
    for (int32_t cell : st.cells) usedCells += cell != 0;
    // The first cosine entry tells whether the tables were built, since a cleared state holds 0
    // there.
    std::snprintf(line, sizeof line, "] rndNext=%d rndNextP=%d rndSeed=%d rstSeed=%d tables=%s cells=%d set",
                  int(st.rndNext), int(st.rndNextP), int(st.rndSeed), int(st.rstSeed),
                  st.cosTable[0] != 0 ? "built" : "zero", int(usedCells));
    out += line;
    return out;
}

std::string QuoteText(const std::string& text) {
    std::string out = "\"";
    for (char ch : text) {
        uint8_t c = uint8_t(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 32 || c >= 127) {
            char escape[8];
            // An octal escape ends after three digits, so writing all three keeps a following
            // digit apart: byte 1 and then '7' give \0017, read as \001 and 7.
            std::snprintf(escape, sizeof escape, "\\%03o", unsigned(c));
            out += escape;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

}  // namespace reference
