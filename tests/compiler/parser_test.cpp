// Parser and compile driver with the module's own tables: results, error
// spans, emitted template sequences, number literals, output bounds.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "code_listing.h"
#include "compiler/compiler.h"
#include "compiler/parser.h"
#include "compiler/tables.h"
#include "engine/engine.h"
#include "engine/routines.h"
#include "platform/module_globals.h"
#include "platform/platform.h"
#include "tests/support/documented_routine.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kFill = 0xEE;    // buffer content before a compilation
constexpr int32_t kGuard = 64;     // bytes past the capacity that must stay untouched

// One compilation as the tests see it: the result (0 compiled, 1 failed), the span that
// CompileFormula wrote back, the code length, the code bytes and their listing as template names.
// After success the span is empty and sits at the end of the text; after a syntax error it covers
// the offending token.
struct Compiled {
    int32_t result;
    int32_t start;
    int32_t end;
    int32_t length;
    Bytes code;
    std::string listing;
};

// Compiles into a buffer of `capacity` bytes followed by a guard zone and
// checks that nothing past the capacity less one byte was written.
Compiled Compile(const std::string& text, int32_t capacity = kCodeBufferSize) {
    std::vector<uint8_t> buffer(size_t(capacity + kGuard), kFill);
    int32_t start = 0;
    // The three pointers work both ways. On entry start and end delimit the text and length holds
    // the capacity; on return they hold the selected span and the number of code bytes.
    int32_t end = int32_t(text.size());
    int32_t length = capacity;
    int32_t result = CompileFormula(moduleInstance, text.data(), &start, &end, buffer.data(), &length);
    // The scan begins at the last byte of the capacity, not after it, because the compiler must
    // leave that byte free. For capacity 18 it checks bytes 17 to 81; for capacity 0 it starts at
    // byte 0 instead of -1.
    for (int32_t i = capacity > 0 ? capacity - 1 : 0; i < capacity + kGuard; ++i) {
        if (buffer[size_t(i)] != kFill) {
            ADD_FAILURE() << "byte " << i << " written for capacity " << capacity << ": " << text.substr(0, 60);
            break;
        }
    }
    Compiled c{result, start, end, length, {}, {}};
    // A length outside the buffer would make the copy read past it, so code and listing then stay
    // empty and the caller's own comparisons fail.
    if (length >= 0 && length <= capacity) {
        c.code.assign(buffer.begin(), buffer.begin() + length);
        c.listing = ListCode(c.code.data(), length);
    }
    return c;
}

// Searches the stored templates by name on each call. A missing name records a test failure and
// gives empty bytes, so the caller goes on and the log shows which template was absent.
Bytes TemplateBytes(const char* name) {
    for (const TemplateEntry& t : LoadTemplates()) {
        if (t.name == name) return t.code;
    }
    ADD_FAILURE() << "no template " << name;
    return {};
}

int32_t TemplateSize(const char* name) {
    return int32_t(TemplateBytes(name).size());
}

class Compiler : public ::testing::Test {
protected:
    // Set again before each test, because some tests point moduleInstance at kernel32.dll to make
    // the tables unavailable and leave it that way.
    void SetUp() override { moduleInstance = GetModuleHandleA(nullptr); }
};

// One formula with the outcome expected of it. A start equal to end is an empty span: "r" compiles
// with 1, 1, and "r + (g" fails with 6, 6 because the text ran out before the closing parenthesis.
struct EdgeCase {
    std::string text;
    int32_t result;
    int32_t start;
    int32_t end;
    const char* listing;
    int32_t length;  // -1: given by the listing alone
};

// An error inside an expression replaces the code so far with "error", but operators still pending
// are emitted after it: "r + (g" gives 3 + 5 + 6 = 14 bytes. An error after a complete expression
// keeps its code: "r g" fails on g yet holds the 8 + 3 + 6 = 17 bytes of r. A comment ends at a
// carriage return, not at a line feed: "r//one\ng" compiles as r alone, while "r//one\r\ng" fails
// on g.
const EdgeCase kEdgeCases[] = {
    {"r", 0, 1, 1, "prolog r epilog", 17},
    {"", 1, 0, 0, "error epilog", 9},
    {"r + (g", 1, 6, 6, "error + epilog", 14},
    {"r g", 1, 2, 3, "prolog r epilog", 17},
    {"min(r)", 1, 5, 6, "error epilog", 9},
    {"(r, g)", 1, 2, 3, "error epilog", 9},
    {"r, g", 0, 4, 4, "prolog r , g epilog", -1},
    {"rnd(0,9) ? r : g", 0, 16, 16, "prolog number(0) number(9) rnd r g ? epilog", -1},
    {"r ? g", 1, 5, 5, "error epilog", 9},
    {"negate", 1, 0, 6, "error epilog", 9},
    {"number", 1, 0, 6, "error epilog", 9},
    {"error", 1, 0, 5, "error epilog", 9},
    {"prolog", 1, 0, 6, "error epilog", 9},
    {"epilog", 1, 0, 6, "error epilog", 9},
    {"R", 0, 1, 1, "prolog R epilog", -1},
    {"Min(r, g)", 1, 0, 3, "error epilog", 9},
    {"08", 1, 0, 2, "error epilog", 9},
    {"12ab", 1, 0, 4, "error epilog", 9},
    {"0x", 0, 2, 2, "prolog number(0) epilog", -1},
    {"0x1g", 1, 3, 4, "prolog number(1) epilog", -1},
    {"r)", 1, 1, 2, "prolog r epilog", 17},
    {"a = b", 1, 2, 3, "prolog a epilog", -1},
    {"r # g", 1, 2, 3, "prolog r epilog", 17},
    {"x_y", 1, 1, 2, "prolog x epilog", -1},
    {"1 2", 1, 2, 3, "prolog number(1) epilog", -1},
    {"r : g", 1, 2, 3, "prolog r epilog", 17},
    {"r ? g : b : a", 1, 10, 11, "prolog r g b ? epilog", -1},
    {"rmin()", 1, 4, 5, "prolog rmin epilog", -1},
    {"r +", 1, 3, 3, "error + epilog", 14},
    {"r,", 1, 2, 2, "error epilog", 9},
    {",r", 1, 0, 1, "error epilog", 9},
    {"()", 1, 1, 2, "error epilog", 9},
    {"(r", 1, 2, 2, "error epilog", 9},
    {"min r", 1, 4, 5, "error epilog", 9},
    {"min(r,)", 1, 6, 7, "error epilog", 9},
    {"min(r g)", 1, 6, 7, "error epilog", 9},
    {"min(r, g, b)", 1, 8, 9, "error epilog", 9},
    {"min(r, g)", 0, 9, 9, "prolog r g min epilog", -1},
    {"sin()", 1, 4, 5, "error epilog", 9},
    {"r * (g + b", 1, 10, 10, "error * epilog", -1},
    {"r ? (g, b) : a", 1, 6, 7, "error epilog", 9},
    {"  r  ", 0, 5, 5, "prolog r epilog", 17},
    {"r//comment", 0, 10, 10, "prolog r epilog", 17},
    {"r//one\ng", 0, 8, 8, "prolog r epilog", 17},
    {"r//one\r\ng", 1, 8, 9, "prolog r epilog", 17},
    {"r\v", 1, 1, 2, "prolog r epilog", 17},
    {"-5", 0, 2, 2, "prolog number(5) negate epilog", -1},
    {"t + total", 0, 9, 9, "prolog rmin tmax + epilog", -1},
    // Tokens longer than 255 characters: the span covers their last 255.
    {std::string(300, 'q'), 1, 45, 300, "error epilog", 9},
};

TEST_F(Compiler, EdgeCases) {
    for (const EdgeCase& c : kEdgeCases) {
        Compiled got = Compile(c.text);
        SCOPED_TRACE("formula \"" + c.text.substr(0, 40) + "\"");
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.start, c.start);
        EXPECT_EQ(got.end, c.end);
        EXPECT_EQ(got.listing, c.listing);
        // Rows with -1 contain templates whose sizes are not written out here, so their listing
        // alone decides.
        if (c.length >= 0) {
            EXPECT_EQ(got.length, c.length);
        }
    }
}

// Postfix order of the templates: every level, the three unusual orders,
// left grouping within a level, right nesting of "?", prefix nesting.
const std::pair<const char*, const char*> kListings[] = {
    {"1 + 2", "prolog number(1) number(2) + epilog"},
    {"r, g, b", "prolog r , g , b epilog"},
    {"r ? g : b, a", "prolog r g b ? , a epilog"},
    {"r ? g : b", "prolog r g b ? epilog"},
    {"a ? b : c ? d : r", "prolog a b c d r ? ? epilog"},
    {"a ? b ? c : d : r", "prolog a b c d ? r ? epilog"},
    {"r || g ? b : a", "prolog r g || b a ? epilog"},
    {"r || g || b", "prolog r g || b || epilog"},
    {"r || g && b", "prolog r g b && || epilog"},
    {"r && g || b", "prolog r g && b || epilog"},
    {"r && g | b", "prolog r g b | && epilog"},
    {"r | g & b", "prolog r g b & | epilog"},
    {"r & g | b", "prolog r g & b | epilog"},
    {"r | g ^ b", "prolog r g | b ^ epilog"},
    {"r ^ g | b", "prolog r g ^ b | epilog"},
    {"r ^ g & b", "prolog r g b & ^ epilog"},
    {"r & g << b", "prolog r g b << & epilog"},
    {"r << g & b", "prolog r g << b & epilog"},
    {"r << g < b", "prolog r g b < << epilog"},
    {"r < g << b", "prolog r g < b << epilog"},
    {"r >> g >> b", "prolog r g >> b >> epilog"},
    {"r == g < b", "prolog r g == b < epilog"},
    {"r < g == b", "prolog r g < b == epilog"},
    {"r < g < b", "prolog r g < b < epilog"},
    {"r != g >= b", "prolog r g != b >= epilog"},
    {"r <= g > b", "prolog r g <= b > epilog"},
    {"r < g + b", "prolog r g b + < epilog"},
    {"r + g < b", "prolog r g + b < epilog"},
    {"r + g * b", "prolog r g b * + epilog"},
    {"r * g + b", "prolog r g * b + epilog"},
    {"r - g - b", "prolog r g - b - epilog"},
    {"r - g + b", "prolog r g - b + epilog"},
    {"r / g % b * a", "prolog r g / b % a * epilog"},
    {"-r * g", "prolog r negate g * epilog"},
    {"- - r", "prolog r negate negate epilog"},
    {"!~r", "prolog r ~ ! epilog"},
    {"+r", "prolog r epilog"},
    {"-+-r", "prolog r negate negate epilog"},
    {"!r == g", "prolog r ! g == epilog"},
    {"~r & -g", "prolog r ~ g negate & epilog"},
    {"(r + g) * b", "prolog r g + b * epilog"},
    {"r * (g + b)", "prolog r g b + * epilog"},
    {"((r))", "prolog r epilog"},
    {"min(r, g + b)", "prolog r g b + min epilog"},
    {"min(r ? g : b, a)", "prolog r g b ? a min epilog"},
    {"max(min(r, g), -b)", "prolog r g min b negate max epilog"},
    {"src(x, y, 0) + 1", "prolog x y number(0) src number(1) + epilog"},
    {"rmax", "prolog R epilog"},
    {"cnv1(1,2,3,4,5,6,7,8,9,10)",
     "prolog number(1) number(2) number(3) number(4) number(5) number(6) number(7) number(8) number(9) "
     "number(10) cnv epilog"},
};

// Each text must compile, and its listing must match in full. A listing puts operands before their
// operator, so a change of precedence or grouping shows as a different order of names.
TEST_F(Compiler, TemplateOrder) {
    for (const auto& [text, listing] : kListings) {
        Compiled got = Compile(text);
        EXPECT_EQ(got.result, 0) << text;
        EXPECT_EQ(got.listing, listing) << text;
    }
}

// An alias leaves no trace in the code: the bytes for "t" must equal those for "rmin". The first
// part uses a fixed list, the second walks the stored synonym table, so new entries are covered
// without editing the test.
TEST_F(Compiler, AliasesCompileToTheirReplacement) {
    const std::pair<const char*, const char*> pairs[] = {
        {"rmax", "R"},
        {"src0(x,y,0)", "src(x,y,0)"},
        {"t", "rmin"},
        {"total", "tmax"},
        {"p + pmax", "z + Z"},
    };
    for (const auto& [alias, meaning] : pairs) {
        Compiled a = Compile(alias);
        Compiled m = Compile(meaning);
        EXPECT_EQ(a.result, 0) << alias;
        EXPECT_EQ(a.code, m.code) << alias << " against " << meaning;
    }

    // Every alias of the stored table, called with arguments where its meaning takes them.
    auto* synonyms = static_cast<uint8_t*>(LoadResourceCopy(FourCC("SYNM"), kTableId));
    auto* func = static_cast<uint8_t*>(LoadResourceCopy(FourCC("FUNC"), kTableId));
    ASSERT_TRUE(synonyms && func);
    CompileContext ctx{};
    ctx.funcTable = func;
    ctx.synonymTable = synonyms;
    int aliases = 0;
    // Entries have a fixed size, and a zero first byte ends the table.
    for (const uint8_t* e = synonyms; e[0] != 0; e += kSynonymEntrySize, ++aliases) {
        // Alias and meaning take 8 bytes each, and a name that fills its 8 bytes has no NUL after
        // it. Bounding the length keeps the alias from running on into the meaning.
        std::string alias(reinterpret_cast<const char*>(e), strnlen(reinterpret_cast<const char*>(e), 8));
        std::string meaning(reinterpret_cast<const char*>(e + 8), strnlen(reinterpret_cast<const char*>(e + 8), 8));
        // LookupName may overwrite the name it is given with the alias's meaning, so it gets a
        // writable buffer of full token size instead of the string's own storage.
        char name[kTokenTextSize] = {};
        std::snprintf(name, sizeof name, "%s", meaning.c_str());
        int32_t count = 0;
        ASSERT_EQ(LookupName(&ctx, name, &count), 1) << meaning;
        std::string arguments;
        // Builds as many x arguments as the function takes: a count of 3 gives "(x,x,x)". A count
        // of 0 gives no parentheses at all, since a name without arguments is written bare and
        // "rmin()" is an error.
        for (int32_t k = 0; k < count; ++k) arguments += (k ? ",x" : "(x");
        if (count > 0) arguments += ")";
        Compiled a = Compile(alias + arguments);
        Compiled m = Compile(meaning + arguments);
        EXPECT_EQ(a.result, 0) << alias;
        EXPECT_EQ(a.code, m.code) << alias << " against " << meaning;
    }
    // An empty table would pass the loop without checking anything.
    EXPECT_GT(aliases, 0);
    // LoadResourceCopy hands over a copy that the caller must release.
    DisposPtr(synonyms);
    DisposPtr(func);
}

// r and R are two different names with different code. The names in the second list differ from
// known ones in case alone, so each must fail as unknown.
TEST_F(Compiler, NamesAreCaseSensitive) {
    Compiled lower = Compile("r");
    Compiled upper = Compile("R");
    EXPECT_EQ(lower.result, 0);
    EXPECT_EQ(upper.result, 0);
    EXPECT_NE(lower.code, upper.code);
    const char* unknown[] = {"MIN(r,g)", "Sin(r)", "RMAX", "Total"};
    for (const char* text : unknown) EXPECT_EQ(Compile(text).listing, "error epilog") << text;
}

// Values wrap modulo 2^32 instead of being rejected: 4294967296 gives 0, and 99999999999 less 23
// times 2^32 gives 1215752191. A leading 0 means octal, so "017" is 15 and "08" is invalid.
// ParseNumber judges the whole string: it rejects "0x1g", whereas in a formula the literal ends
// before the g and the error falls on the g.
TEST_F(Compiler, ParseNumber) {
    struct Case {
        const char* text;
        int32_t valid;
        int32_t value;
    };
    const Case cases[] = {
        {"0", 1, 0},
        {"00", 1, 0},
        {"0x", 1, 0},
        {"0X", 1, 0},
        {"7", 1, 7},
        {"123", 1, 123},
        {"017", 1, 15},
        {"0777", 1, 511},
        {"0x1F", 1, 31},
        {"0XaBc", 1, 0xABC},
        {"0x7fffffff", 1, INT_MAX},
        {"4294967295", 1, -1},
        {"0xFFFFFFFF", 1, -1},
        {"037777777777", 1, -1},
        {"2147483648", 1, INT_MIN},
        {"4294967296", 1, 0},
        {"0x100000001", 1, 1},
        {"99999999999", 1, 1215752191},
        {"08", 0, 0},
        {"09", 0, 0},
        {"0778", 0, 0},
        {"12ab", 0, 0},
        {"1e5", 0, 0},
        {"0b1", 0, 0},
        {"0x1g", 0, 0},
    };
    for (const Case& c : cases) {
        // The starting value matches no expected result, so a call that reports success without
        // storing anything is caught. For invalid text the stored value is left unchecked.
        int32_t value = 12345;
        EXPECT_EQ(ParseNumber(c.text, &value), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    // The literal's four bytes follow "number", least significant first.
    Compiled c = Compile("0x12345678");
    // The expected code is put together from the stored templates, so this checks the place and
    // byte order of the literal and not the templates' own content.
    Bytes expected = TemplateBytes("prolog");
    Bytes number = TemplateBytes("number");
    expected.insert(expected.end(), number.begin(), number.end());
    expected.insert(expected.end(), {0x78, 0x56, 0x34, 0x12});
    Bytes epilog = TemplateBytes("epilog");
    expected.insert(expected.end(), epilog.begin(), epilog.end());
    EXPECT_EQ(c.code, expected);
}

// Pins the bytes of three templates and then the joining of a whole formula: prolog, r, number,
// the four bytes 1 0 0 0, "+", epilog. Templates follow one another without padding.
TEST_F(Compiler, ExampleBytes) {
    // The bytes that the driver's work rests on.
    EXPECT_EQ(TemplateBytes("prolog"), (Bytes{0x55, 0x56, 0x57, 0x54, 0x8B, 0x7C, 0x24, 0x14}));
    EXPECT_EQ(TemplateBytes("epilog"), (Bytes{0x58, 0x5C, 0x5F, 0x5E, 0x5D, 0xC3}));
    EXPECT_EQ(TemplateBytes("error"), (Bytes{0x2B, 0xC0, 0xC3}));
    Compiled c = Compile("r+1");
    Bytes expected = TemplateBytes("prolog");
    for (const char* name : {"r", "number"}) {
        Bytes t = TemplateBytes(name);
        expected.insert(expected.end(), t.begin(), t.end());
    }
    expected.insert(expected.end(), {1, 0, 0, 0});
    for (const char* name : {"+", "epilog"}) {
        Bytes t = TemplateBytes(name);
        expected.insert(expected.end(), t.begin(), t.end());
    }
    EXPECT_EQ(c.code, expected);
}

// Overflow of the output. Each case is built from the stored template sizes
// so that the named emission is the first that does not fit.
TEST_F(Compiler, OutputOverflow) {
    const int32_t prolog = TemplateSize("prolog");
    const int32_t r = TemplateSize("r");
    const int32_t g = TemplateSize("g");
    const int32_t comma = TemplateSize(",");
    const int32_t number = TemplateSize("number");
    const int32_t d = TemplateSize("d");
    const int32_t error = TemplateSize("error");
    const int32_t epilog = TemplateSize("epilog");
    // An emission fits when its end stays below this limit, not when it reaches it, which is why
    // the conditions below compare with "<" for fitting and ">=" for failing.
    const int32_t limit = kCodeBufferSize;
    auto repeat = [](const std::string& s, int32_t n) {
        std::string out;
        for (int32_t i = 0; i < n; ++i) out += s;
        return out;
    };

    {   // A name template: the selection is the token read after the name, and
        // the pending "+" still follows "error".
        const int32_t k = 500;
        // These two assertions prove that the literal still fits and that d is the first emission
        // that does not. If template sizes change, they fail here instead of letting the case test
        // something else.
        ASSERT_LT(prolog + k * (r + comma) + number + 4, limit);
        ASSERT_GE(prolog + k * (r + comma) + number + 4 + d, limit);
        Compiled c = Compile(repeat("r,", k) + "1 + d , r");
        EXPECT_EQ(c.result, 1);
        // The 500 repeats of "r," take 1000 characters, so "1" is at 1000, "+" at 1002, d at 1004
        // and the following "," at 1006. The span is 1006 to 1007 because the parser has read past
        // the name before its template is emitted.
        EXPECT_EQ(c.start, 2 * k + 6);
        EXPECT_EQ(c.end, 2 * k + 7);
        EXPECT_EQ(c.listing, "error + epilog");
    }
    {   // The "," of the comma operator: the next operand is not read.
        // The loop finds the least k for which k operands with their commas no longer fit. Since
        // the k-th r must still fit, the k-th comma is the emission that fails.
        int32_t k = 1;
        while (prolog + k * (r + comma) < limit) ++k;
        ASSERT_LT(prolog + (k - 1) * (r + comma) + r, limit) << "the k-th r must still fit";
        std::string text = repeat("r,", k) + "r";
        ASSERT_LE(text.size(), 1023u);
        Compiled c = Compile(text);
        EXPECT_EQ(c.result, 1);
        // Each "r," takes two characters, so the k-th comma is at 2k - 1. The span stays on it
        // because its emission fails before the next token is read.
        EXPECT_EQ(c.start, 2 * k - 1);
        EXPECT_EQ(c.end, 2 * k);
        EXPECT_EQ(c.listing, "error epilog");
    }
    {   // The four bytes of a number literal.
        int32_t k = 0;
        while (k < 1000 && prolog + k * (r + comma) + number + 4 < limit) ++k;
        // Separates this case from the next one: the template fits and the four value bytes after
        // it do not.
        ASSERT_LT(prolog + k * (r + comma) + number, limit) << "the \"number\" template must still fit";
        std::string text = repeat("r,", k) + "1,r";
        ASSERT_LE(text.size(), 1023u);
        Compiled c = Compile(text);
        EXPECT_EQ(c.result, 1) << "a failed emission before NextToken must not be read past";
        // The span covers the literal itself, unlike the name case above, because a number is
        // emitted before the next token is read.
        EXPECT_EQ(c.start, 2 * k);
        EXPECT_EQ(c.end, 2 * k + 1);
        EXPECT_EQ(c.listing, "error epilog");
    }
    {   // The "number" template itself: the value's bytes still go after "error".
        // Filler of "r," and "g," that ends exactly on the last free byte.
        int32_t a = -1, b = 0;
        for (; b < 8; ++b) {
            int32_t rest = limit - 1 - prolog - b * (g + comma);
            if (rest >= 0 && rest % (r + comma) == 0) {
                a = rest / (r + comma);
                break;
            }
        }
        ASSERT_GE(a, 0) << "no filler reaches the last free byte";
        ASSERT_GE(prolog + a * (r + comma) + b * (g + comma) + number, limit);
        std::string text = repeat("r,", a) + repeat("g,", b) + "1,r";
        ASSERT_LE(text.size(), 1023u);
        Compiled c = Compile(text);
        EXPECT_EQ(c.result, 1);
        EXPECT_EQ(c.start, 2 * (a + b));
        EXPECT_EQ(c.end, 2 * (a + b) + 1);
        // With the sizes pinned in ExampleBytes this is 3 + 4 + 6 = 13: the failed template resets
        // the output to "error", and the value's four bytes are still written behind it.
        EXPECT_EQ(c.length, error + 4 + epilog);
        // The four value bytes follow "error" without a "number" template in front of them, so the
        // comparison stops at the first name of the listing.
        EXPECT_EQ(c.listing.substr(0, 6), "error ");
    }
}

TEST_F(Compiler, SmallCapacities) {
    // "r" needs 17 bytes and the last byte stays free: 18 is the least capacity.
    for (int32_t capacity = 0; capacity <= 20; ++capacity) {
        Compiled c = Compile("r", capacity);
        std::string trace = "capacity ";
        trace += std::to_string(capacity);
        SCOPED_TRACE(trace);
        EXPECT_EQ(c.result, capacity >= 18 ? 0 : 1);
        EXPECT_GE(c.length, 0);
        // The length stays below the capacity because of the free last byte; capacity 0 allows a
        // length of 0 and nothing else.
        EXPECT_LT(c.length, capacity > 0 ? capacity : 1);
        EXPECT_GE(c.start, 0);
        EXPECT_LE(c.start, c.end);
        EXPECT_LE(c.end, 1);
        if (capacity >= 18) {
            EXPECT_EQ(c.listing, "prolog r epilog");
        } else if (c.length > 0) {
            // No code at all is accepted too: at the smallest capacities even the three bytes of
            // "error" have no room.
            EXPECT_EQ(c.listing.substr(0, 5), "error");
        }
    }
}

// kernel32.dll does not carry the compiler's tables, so loading them fails. CompileFormula must
// then return 1 and leave span, capacity and buffer as they were.
TEST_F(Compiler, TablesUnavailable) {
    moduleInstance = GetModuleHandleA("kernel32.dll");
    // The call is told of 2048 bytes but gets 16, which works because nothing may be written on
    // this path.
    uint8_t code[16];
    std::memset(code, kFill, sizeof code);
    int32_t start = 0, end = 3, capacity = 2048;
    EXPECT_EQ(CompileFormula(moduleInstance, "r+g", &start, &end, code, &capacity), 1);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 3);
    EXPECT_EQ(capacity, 2048);
    for (uint8_t byte : code) EXPECT_EQ(byte, kFill);
}

// Random texts and random well-formed formulas of up to 1023 characters: the
// output stays inside its buffer, the span inside the text, and a routine
// that starts with "error" is never reported as compiled.
struct Vocabulary {
    const char* name;
    int32_t count;
};

// The same definition file is included here and again below with a different macro defined, so
// each array picks its own kind of row and both follow the vocabulary when it changes.
constexpr Vocabulary kFunctions[] = {
#define FUNC(name, count) {name, count},
#include "compiler/vocabulary.def"
#undef FUNC
};

constexpr const char* kAliases[] = {
#define SYNM(alias, replacement) alias,
#include "compiler/vocabulary.def"
#undef SYNM
};

// A formula of the language's names with the right argument counts, mostly;
// one leaf in a hundred is an unknown name and one call in ten has a wrong count.
std::string RandomFormula(std::mt19937* rng, int depth) {
    static const char* const ops[] = {"+", "-", "*", "/", "%", "<<", ">>", "==", "!=", "<", "<=", ">", ">=",
                                      "&", "|", "^", "&&", "||"};
    std::uniform_int_distribution<int> pick(0, 299);
    int p = pick(*rng) % 100;
    // Depth 5 always gives a leaf, which bounds the recursion; above that, 35 in 100 draws end in
    // a leaf anyway.
    if (depth > 4 || p < 35) {
        int q = pick(*rng);
        // Draws 0 to 59 of 300 give a number between 0 and 299 * 37 = 11063. The text has no
        // leading zero, so it is read as decimal.
        if (q < 60) return std::to_string(pick(*rng) * 37);
        if (q < 63) return "unknown";
        // An alias is written without arguments, so one that stands for a function with parameters
        // makes the formula fail.
        if (q < 110) return kAliases[size_t(q) % std::size(kAliases)];
        const Vocabulary& v = kFunctions[size_t(q) % std::size(kFunctions)];
        if (v.count == 0) return v.name;
        std::string call = v.name;
        for (int32_t k = 0; k < v.count; ++k) call += k ? ",x" : "(x";
        return call + ")";
    }
    if (p < 45) return "-" + RandomFormula(rng, depth + 1);
    if (p < 50) return "!" + RandomFormula(rng, depth + 1);
    if (p < 58) return "(" + RandomFormula(rng, depth + 1) + ")";
    if (p < 66) {
        return RandomFormula(rng, depth + 1) + " ? " + RandomFormula(rng, depth + 1) + " : " +
               RandomFormula(rng, depth + 1);
    }
    if (p < 76) {
        // Draws again until the function takes arguments, since names without any are already
        // covered by the leaves.
        const Vocabulary* v = &kFunctions[size_t(pick(*rng)) % std::size(kFunctions)];
        while (v->count == 0) v = &kFunctions[size_t(pick(*rng)) % std::size(kFunctions)];
        int32_t args = v->count;
        // One call in ten has its count shifted by -1, 0 or 1, so min, which takes two arguments,
        // gets one, two or three.
        if (pick(*rng) < 30) args += pick(*rng) % 3 - 1;
        std::string out = v->name;
        out += '(';
        for (int32_t k = 0; k < args; ++k) {
            if (k) out += ',';
            out += RandomFormula(rng, depth + 1);
        }
        return out + ")";
    }
    // The operands are not put in parentheses, so the parser's precedence decides the grouping and
    // not the nesting of these calls.
    return RandomFormula(rng, depth + 1) + ops[size_t(pick(*rng)) % std::size(ops)] + RandomFormula(rng, depth + 1);
}

// The parse of CompileFormula with the lookups scanning the tables alone,
// without the cache of the compilation.
Compiled CompileUncached(const std::string& text) {
    auto* func = static_cast<uint8_t*>(LoadResourceCopy(FourCC("FUNC"), kTableId));
    auto* oper = static_cast<uint8_t*>(LoadResourceCopy(FourCC("OPER"), kTableId));
    auto* synonyms = static_cast<uint8_t*>(LoadResourceCopy(FourCC("SYNM"), kTableId));
    // The same size as the default of Compile, so that an overflow strikes at the same emission
    // and the two results can be compared.
    Bytes code(kCodeBufferSize);
    CompileContext ctx{};
    // A blank stands in for the character read ahead; the scanner skips it and goes on to the
    // first character of the text.
    ctx.current = ' ';
    ctx.sourceBegin = ctx.sourceCursor = text.data();
    ctx.sourceEnd = text.data() + text.size();
    ctx.codeStart = ctx.codeCursor = code.data();
    ctx.codeLimit = code.data() + code.size();
    ctx.funcTable = func;
    ctx.operTable = oper;
    ctx.synonymTable = synonyms;
    ParseFormula(&ctx);
    // The cursor is one past the character read ahead, which is not part of the token, so it is
    // taken off again. In "min(r g)" the parser stops on g with ")" already read: cursor 8 gives
    // end 7, and length 1 gives start 6. At the end of the text the character is 0 and nothing is
    // subtracted.
    int32_t end = int32_t(ctx.sourceCursor - ctx.sourceBegin) - (ctx.current != 0 ? 1 : 0);
    // Success means that the parser stopped at the end of the text; any other token left over is
    // the error.
    Compiled c{ctx.token == TokEnd ? 0 : 1, end - int32_t(ctx.tokenLength), end,
               int32_t(ctx.codeCursor - ctx.codeStart), {}, {}};
    c.code.assign(code.begin(), code.begin() + c.length);
    DisposPtr(func);
    DisposPtr(oper);
    DisposPtr(synonyms);
    return c;
}

// Checks what must hold for any text, valid or not. The capacity must be at least 1, because the
// length is compared with capacity - 1. A failed ASSERT leaves this helper but not the test that
// called it.
void CheckBounds(const std::string& text, int32_t capacity, const Bytes& error) {
    Compiled c = Compile(text, capacity);
    SCOPED_TRACE("formula of " + std::to_string(text.size()) + " characters: " + text.substr(0, 80));
    ASSERT_TRUE(c.result == 0 || c.result == 1);
    ASSERT_GE(c.length, 0);
    ASSERT_LE(c.length, capacity - 1);
    ASSERT_GE(c.start, 0);
    ASSERT_LE(c.start, c.end);
    ASSERT_LE(c.end, int32_t(text.size()));
    // The size is compared first so that code shorter than "error" is not read past its end.
    bool startsWithError = c.code.size() >= error.size() && std::equal(error.begin(), error.end(), c.code.begin());
    if (startsWithError) {
        ASSERT_EQ(c.result, 1);
    }
    if (c.result == 0) {
        ASSERT_EQ(c.listing.find('#'), std::string::npos) << c.listing;
    }
}

TEST_F(Compiler, LongFormulasStayInTheirBuffer) {
    const Bytes error = TemplateBytes("error");
    // A fixed seed repeats the same sequence of draws in every run.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    const std::string alphabet = "rgbdmxyzRMXYZ0123456789 ()+-*/%,?:!~&|^<>=#_\r\n/";
    int compiled = 0, failed = 0;
    for (int round = 0; round < 300; ++round) {
        // Gives target lengths from 3 to 1023 in steps of 4.
        const size_t length = size_t(byte(rng)) * 4 + 3;
        std::string text;
        // The rounds take turns: random characters, which mostly test the error paths; formulas
        // joined by commas, which grow long but stay shallow; and formulas wrapped in parentheses
        // again and again, which grow deep.
        if (round % 3 == 0) {
            while (text.size() < length) text += char(alphabet[size_t(byte(rng)) % alphabet.size()]);
        } else if (round % 3 == 1) {
            text = RandomFormula(&rng, 0);
            while (text.size() < length) text += ", " + RandomFormula(&rng, 0);
        } else {
            text = RandomFormula(&rng, 0);
            while (text.size() < length) text = "(" + text + ")" + "+" + RandomFormula(&rng, 2);
        }
        // The cut may fall inside a name or a call, so even a well-formed formula can end in an
        // error here.
        if (text.size() > 1023) text.resize(1023);
        CheckBounds(text, kCodeBufferSize, error);
        // Both ways of lookup must agree on code, result and span, for failed formulas as well as
        // for compiled ones.
        Compiled cached = Compile(text);
        Compiled plain = CompileUncached(text);
        EXPECT_EQ(cached.code, plain.code) << "the lookup cache changed the code of: " << text.substr(0, 80);
        EXPECT_EQ(cached.result, plain.result);
        EXPECT_EQ(cached.start, plain.start);
        EXPECT_EQ(cached.end, plain.end);
        // Repeats the check with capacities from 1 to 2041, so that the overflow comes at many
        // different points of the same formula.
        CheckBounds(text, 1 + byte(rng) * 8, error);
        (cached.result == 0 ? compiled : failed)++;
    }
    // The generators reach both outcomes, so neither path goes unchecked.
    EXPECT_GT(compiled, 0);
    EXPECT_GT(failed, 0);
}

// Nesting as deep as a 1023-character formula allows; results count the
// formulas whose code overflows the buffer on the way back up.
DWORD WINAPI CompileDeepFormulas(void* argument) {
    // The thread reports through a plain counter. The test reads it after waiting for the thread,
    // so it needs no lock.
    auto* failures = static_cast<int*>(argument);
    // Stops at 127 repeats, which is 1016 characters; one more would pass 1023. Each conditional
    // nests in the last branch of the one before, so their "?" templates all come out at the end.
    std::string conditional;
    while (conditional.size() + 8 < 1023) conditional += "r ? g : ";
    std::string calls;
    for (int i = 0; i < 204; ++i) calls += "abs(";
    // A unary "+" emits nothing, so 1022 of them compile, while 1022 "-" or "!" each add a
    // template and overflow the buffer. The first case fails for want of closing parentheses; the
    // second has them and compiles although it is 511 levels deep.
    const std::pair<std::string, int32_t> cases[] = {
        {std::string(1022, '(') + "r", 1},
        {std::string(511, '(') + "r" + std::string(511, ')'), 0},
        {std::string(1022, '+') + "r", 0},
        {std::string(1022, '-') + "r", 1},
        {std::string(1022, '!') + "r", 1},
        {conditional + "b", 1},
        {calls + "r" + std::string(204, ')'), 0},
    };
    for (const auto& [text, result] : cases) {
        std::vector<uint8_t> code(kCodeBufferSize);
        int32_t start = 0, end = int32_t(text.size()), capacity = kCodeBufferSize;
        if (CompileFormula(moduleInstance, text.data(), &start, &end, code.data(), &capacity) != result) ++*failures;
    }
    return 0;
}

// The parser recurses once or more per nesting level, so its stack use grows with the text.
// Running the deepest formulas on 256 KB makes larger stack frames in the parser show up here.
TEST_F(Compiler, DeepNestingFitsASmallStack) {
    int failures = 0;
    constexpr SIZE_T kStack = 256 * 1024;
    // Without the reservation flag the size would set the memory committed at first, and the
    // thread could grow to the executable's default stack size.
    HANDLE thread = CreateThread(nullptr, kStack, CompileDeepFormulas, &failures,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
    // Starts as nonzero so that a failed GetExitCodeThread is not taken for a normal end.
    DWORD exitCode = 1;
    GetExitCodeThread(thread, &exitCode);
    CloseHandle(thread);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(failures, 0);
}

TEST_F(Compiler, RealTableLookups) {
    auto* func = static_cast<uint8_t*>(LoadResourceCopy(FourCC("FUNC"), kTableId));
    auto* oper = static_cast<uint8_t*>(LoadResourceCopy(FourCC("OPER"), kTableId));
    auto* synonyms = static_cast<uint8_t*>(LoadResourceCopy(FourCC("SYNM"), kTableId));
    ASSERT_TRUE(func && oper && synonyms);
    CompileContext ctx{};
    ctx.funcTable = func;
    ctx.operTable = oper;
    ctx.synonymTable = synonyms;

    struct Case {
        const char* name;
        int32_t found;
        const char* after;
        int32_t count;
    };
    // An alias is replaced in the buffer and counted as its meaning: "cnv1" becomes "cnv" with 10
    // arguments. Parts of names such as "mi" and extensions such as "minx" must not match.
    // "negate" has a template but is not a name that a formula may use.
    const Case cases[] = {
        {"rmax", 1, "R", 0}, {"cnv1", 1, "cnv", 10}, {"R", 1, "R", 0},     {"src0", 1, "src", 3},
        {"t", 1, "rmin", 0}, {"mi", 0, "mi", 0},     {"minx", 0, "minx", 0}, {"rma", 0, "rma", 0},
        {"foo", 0, "foo", 0}, {"negate", 0, "negate", 0}, {"put", 1, "put", 2}, {"min", 1, "min", 2},
    };
    for (const Case& c : cases) {
        char name[kTokenTextSize] = {};
        std::snprintf(name, sizeof name, "%s", c.name);
        // No function has this count, so the test sees that LookupName stores 0 for unknown names
        // too.
        int32_t count = -5;
        EXPECT_EQ(LookupName(&ctx, name, &count), c.found) << c.name;
        EXPECT_STREQ(name, c.after) << c.name;
        EXPECT_EQ(count, c.count) << c.name;
    }

    // "put" is the last entry: the whole table is stepped through to reach it.
    const std::vector<TemplateEntry> entries = LoadTemplates();
    ASSERT_FALSE(entries.empty());
    ASSERT_EQ(entries.back().name, "put");
    const uint8_t* code = nullptr;
    int32_t length = 0;
    ASSERT_EQ(FindTemplate(&ctx, "put", &code, &length), 1);
    // FindTemplate returns a pointer into the table itself and not a copy, so the code is valid
    // only while the table is. Offsets in the entries count from behind the table's header.
    EXPECT_EQ(code - oper, entries.back().offset + kOperHeaderSize);
    EXPECT_EQ(length, int32_t(entries.back().code.size()));
    // A miss clears both outputs, so the values from the "put" lookup before it must not survive.
    EXPECT_EQ(FindTemplate(&ctx, "mi", &code, &length), 0);
    EXPECT_EQ(code, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(FindTemplate(&ctx, "rmax", &code, &length), 0) << "aliases have no template";

    // Every operator name the parser emits has its template.
    for (const char* name : kOperatorNames) EXPECT_EQ(FindTemplate(&ctx, name, &code, &length), 1) << name;
    DisposPtr(func);
    DisposPtr(oper);
    DisposPtr(synonyms);
}

// CompileAll over the working record into the state, and the routines run.
TEST_F(Compiler, CompileAllFillsTheState) {
    auto* state = static_cast<FilterState*>(NewPtr(sizeof(FilterState)));
    auto* params = static_cast<ParmRecord*>(NewPtr(sizeof(ParmRecord)));
    ASSERT_TRUE(state && params);
    // Two valid formulas, one with an error after a complete expression, and one that breaks off
    // inside a call.
    const char* formulas[kFormulaCount] = {"r", "1 + 2 * 3", "r g", "min("};
    for (int i = 0; i < kFormulaCount; ++i) std::snprintf(params->formula[i], kFormulaFieldSize, "%s", formulas[i]);
    state->formulasDirty = 1;
    // CompileAll takes no arguments and finds its input and output through these two globals, so
    // they must be set first.
    currentState = state;
    currentParams = params;
    CompileAll();

    const int32_t errors[] = {0, 0, 1, 1};
    const int32_t starts[] = {1, 9, 2, 4};
    const int32_t ends[] = {1, 9, 3, 4};
    const int32_t lengths[] = {17, Compile("1 + 2 * 3").length, 17, 9};
    for (int i = 0; i < kFormulaCount; ++i) {
        EXPECT_EQ(state->formulaError[i], errors[i]) << i;
        EXPECT_EQ(state->errorStart[i], starts[i]) << i;
        EXPECT_EQ(state->errorEnd[i], ends[i]) << i;
        EXPECT_EQ(state->codeLength[i], lengths[i]) << i;
        EXPECT_EQ(Bytes(state->codeBuffer[i], state->codeBuffer[i] + state->codeLength[i]), Compile(formulas[i]).code) << i;
    }
    EXPECT_EQ(state->formulasDirty, 0);

    // The buffers hold the routines as data; what runs is their translations,
    // which give what the routines themselves give.
    state->pixel[0] = 42;
    // The results follow from the code kept after an error: "r g" still runs as r and gives 42,
    // "min(" runs as "error" and gives 0, and 1 + 2 * 3 gives 7.
    const int32_t values[] = {42, 7, 42, 0};
    for (int i = 0; i < kFormulaCount; ++i) {
        FormulaRoutine routine = RoutineOf(state, i);
        ASSERT_NE(routine, nullptr) << i;
        EXPECT_EQ(routine(state), values[i]) << i;
#ifndef _WIN64
        // A 64-bit build leaves out this direct run of the stored bytes and checks the
        // translations alone.
        EXPECT_EQ(RunDocumented(state->codeBuffer[i], state->codeLength[i], state), values[i]) << i;
#endif
    }

    // A formula field without its NUL ends at the field's size; the next field is not read.
    std::memset(params->formula[0], 'q', kFormulaFieldSize);
    // If the first field were read beyond its end, these characters would lengthen the token and
    // move errorEnd past the field size.
    std::memset(params->formula[1], 'q', 10);
    // The dirty flag is 0 by now and the formulas are compiled all the same: CompileAll clears the
    // flag but does not depend on it.
    CompileAll();
    EXPECT_EQ(state->formulaError[0], 1);
    EXPECT_EQ(state->errorEnd[0], kFormulaFieldSize);
    // The whole field is one overlong token, and the span covers its last 255 characters.
    EXPECT_EQ(state->errorStart[0], kFormulaFieldSize - 255);

    // Without tables the fields get the initial values and the buffer is kept.
    moduleInstance = GetModuleHandleA("kernel32.dll");
    std::snprintf(params->formula[2], kFormulaFieldSize, "%s", "r + g");
    CompileAll();
    EXPECT_EQ(state->formulaError[2], 1);
    EXPECT_EQ(state->errorStart[2], 0);
    EXPECT_EQ(state->errorEnd[2], 5);
    // With no tables the compiler leaves its in-out values alone, so the state receives what was
    // passed in: the span 0 to 5 of "r + g" and the full capacity as length.
    EXPECT_EQ(state->codeLength[2], kCodeBufferSize);
    ASSERT_NE(RoutineOf(state, 2), nullptr) << "the previous routine stays";
    // The routine is still the one compiled from "r g", so it returns the pixel value 42 and not a
    // sum.
    EXPECT_EQ(RoutineOf(state, 2)(state), 42);

    // Cleared before the blocks are released, so that the globals do not point at freed memory in
    // later tests.
    currentState = nullptr;
    currentParams = nullptr;
    DisposPtr(params);
    DisposPtr(state);
}

// The code memory calls name what failed and keep the system's error: here
// a view of a read-write section, which cannot be made executable.
TEST_F(Compiler, CodeMemoryCallsNameTheirFailureAndKeepTheSystemsError) {
    HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, nullptr);
    ASSERT_NE(section, nullptr);
    auto* view = static_cast<uint8_t*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 65536));
    ASSERT_NE(view, nullptr);
    DWORD old = 0;
    // The same request is made directly first, to learn which error this system gives. If it
    // succeeds there is no failure to examine, and the test is skipped.
    if (VirtualProtect(view, 4096, PAGE_EXECUTE_READ, &old)) GTEST_SKIP() << "this system grants execute here";
    // Read straight after the failed call, before another system call can replace it.
    const DWORD systemError = GetLastError();
    // With the thread's error cleared, the value compared below must come from the failure inside
    // MakeCodeExecutable and not from the direct attempt above.
    SetLastError(0);
    EXPECT_EQ(MakeCodeExecutable(view, 4096), kCodeMemoryNotProtected);
    EXPECT_EQ(LastCodeMemoryError(), systemError);
    EXPECT_NE(LastCodeMemoryError(), 0u);
    // A null address, a size of zero and a negative size are refused as bad requests, a different
    // result from a refusal by the system.
    EXPECT_EQ(MakeCodeExecutable(nullptr, 4096), kCodeMemoryBadRequest);
    EXPECT_EQ(MakeCodeWritable(view, 0), kCodeMemoryBadRequest);
    uint8_t* memory = nullptr;
    EXPECT_EQ(AllocateCodeMemory(-1, &memory), kCodeMemoryBadRequest);
    if (!kWide) {  // a 64-bit process may well get 2 GB
        EXPECT_EQ(AllocateCodeMemory(0x7FFFFFFF, &memory), kCodeMemoryNotAllocated);
        EXPECT_NE(LastCodeMemoryError(), 0u);
    }
    UnmapViewOfFile(view);
    CloseHandle(section);
}

}  // namespace
