// Table lookups on hand-made OPER, FUNC and SYNM tables: whole-name matches,
// first match wins, synonyms visited once in table order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "compiler/tables.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes a NUL-padded name field. A name of kTableNameSize characters or more is cut to the field
// and gets no NUL.
void PutName(Bytes* out, const char* name) {
    uint8_t field[kTableNameSize] = {};
    std::memcpy(field, name, std::min<size_t>(std::strlen(name), kTableNameSize));
    out->insert(out->end(), field, field + kTableNameSize);
}

// Low byte first, as the tables store it: 300 becomes 2C 01 and -1 becomes FF FF.
void PutInt16(Bytes* out, int32_t value) {
    out->push_back(uint8_t(value));
    out->push_back(uint8_t(value >> 8));
}

Bytes OperTable(const std::vector<std::pair<const char*, Bytes>>& entries) {
    Bytes out;
    for (const auto& [name, code] : entries) {
        PutName(&out, name);
        PutInt16(&out, int32_t(code.size()));
        out.insert(out.end(), code.begin(), code.end());
    }
    // An all-zero header, hence an empty name, ends the table; an empty entry list yields the
    // terminator alone.
    out.resize(out.size() + kOperHeaderSize, 0);
    return out;
}

Bytes FuncTable(const std::vector<std::pair<const char*, int32_t>>& entries) {
    Bytes out;
    for (const auto& [name, count] : entries) {
        PutName(&out, name);
        PutInt16(&out, count);
    }
    out.resize(out.size() + kFuncEntrySize, 0);
    return out;
}

Bytes SynonymTable(const std::vector<std::pair<const char*, const char*>>& entries) {
    Bytes out;
    for (const auto& [alias, replacement] : entries) {
        PutName(&out, alias);
        PutName(&out, replacement);
    }
    out.resize(out.size() + kSynonymEntrySize, 0);
    return out;
}

// Owns the table bytes and a context that points into them. A copied Tables would keep pointers
// into the source's vectors, so it is passed by reference. A test that wants the cache sets
// ctx.lookupCache itself.
struct Tables {
    Bytes oper, func, synonyms;
    CompileContext ctx{};
    Tables(Bytes o, Bytes f, Bytes s) : oper(std::move(o)), func(std::move(f)), synonyms(std::move(s)) {
        ctx.operTable = oper.data();
        ctx.funcTable = func.data();
        ctx.synonymTable = synonyms.data();
    }
};

// What LookupName leaves behind: its return value, the buffer text after any replacement, and the
// count.
struct Lookup {
    int32_t found;
    std::string name;
    int32_t count;
};

// LookupName rewrites the name in place, so it gets a buffer of kTokenTextSize, with room for a
// replacement longer than the alias.
Lookup LookUp(const Tables& t, const char* name) {
    char buffer[kTokenTextSize];
    // Non-zero filler behind the NUL exposes a comparison or replacement that relies on the rest
    // of the buffer being zero.
    std::memset(buffer, 'z', sizeof buffer);
    std::snprintf(buffer, sizeof buffer, "%s", name);
    // 99 is no count in these tables, so a miss that left the argument unwritten would not pass
    // for the expected 0.
    int32_t count = 99;
    int32_t found = LookupName(&t.ctx, buffer, &count);
    return {found, buffer, count};
}

TEST(Tables, FindTemplateMatchesWholeNamesOnly) {
    Tables t(OperTable({{"min", {1, 2}}, {"mix", {3}}, {"abcdefg", {4, 5, 6}}, {"min", {9}}, {"z", {}}}),
             FuncTable({}), SynonymTable({}));
    struct Case {
        const char* name;
        int32_t found;
        Bytes code;
    };
    const Case cases[] = {
        {"mi", 0, {}},             // a prefix of "min" and "mix"
        {"minx", 0, {}},           // "min" is a prefix of it
        {"min", 1, {1, 2}},        // the first of two entries wins
        {"mix", 1, {3}},
        {"abcdefg", 1, {4, 5, 6}}, // seven characters fill the field up to its NUL
        {"abcdefgh", 0, {}},
        {"z", 1, {}},              // an empty template is found, with length 0
        {"Min", 0, {}},            // case matters
        {"", 0, {}},
    };
    for (const Case& c : cases) {
        // Start values that fit neither a hit nor a miss: FindTemplate must itself set null and 0
        // when it finds nothing.
        const uint8_t* code = reinterpret_cast<const uint8_t*>(&t);
        int32_t length = -7;
        EXPECT_EQ(FindTemplate(&t.ctx, c.name, &code, &length), c.found) << c.name;
        EXPECT_EQ(length, int32_t(c.code.size())) << c.name;
        if (c.found) {
            // This matters for "z" as well: an empty template has length 0 but still a non-null
            // address, unlike a miss.
            ASSERT_NE(code, nullptr) << c.name;
            EXPECT_EQ(Bytes(code, code + length), c.code) << c.name;
        } else {
            EXPECT_EQ(code, nullptr) << c.name;
        }
    }
}

TEST(Tables, FindTemplateStepsOverLongCode) {
    Bytes big(300, 0xCC);  // a length above 255 needs both bytes of the field
    Tables t(OperTable({{"big", big}, {"after", {7}}}), FuncTable({}), SynonymTable({}));
    const uint8_t* code = nullptr;
    int32_t length = 0;
    ASSERT_EQ(FindTemplate(&t.ctx, "after", &code, &length), 1);
    // Header, code and second header: 10 + 300 + 10 = 320. Using only the low length byte of 300,
    // 0x2C, would step over 44 code bytes and land inside the first template.
    EXPECT_EQ(code - t.oper.data(), kOperHeaderSize + 300 + kOperHeaderSize);
    EXPECT_EQ(length, 1);
}

TEST(Tables, FieldWithoutItsNulMatchesNothing) {
    Bytes oper;
    const char full[kTableNameSize] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    oper.insert(oper.end(), full, full + kTableNameSize);
    PutInt16(&oper, 1);
    oper.push_back(0x90);
    oper.resize(oper.size() + kOperHeaderSize, 0);
    Tables t(oper, FuncTable({}), SynonymTable({}));
    const uint8_t* code = nullptr;
    int32_t length = 0;
    // All eight characters agree, but a match also needs the NUL inside the field.
    EXPECT_EQ(FindTemplate(&t.ctx, "abcdefgh", &code, &length), 0);
    EXPECT_EQ(FindTemplate(&t.ctx, "abcdefghi", &code, &length), 0);
}

TEST(Tables, LookupNameFindsArgumentCounts) {
    Tables t(OperTable({}), FuncTable({{"r", 0}, {"min", 2}, {"cnv", 10}, {"neg", -1}, {"min", 5}}),
             SynonymTable({}));
    struct Case {
        const char* name;
        Lookup expected;
    };
    const Case cases[] = {
        {"r", {1, "r", 0}},
        {"min", {1, "min", 2}},  // the first entry of that name
        {"cnv", {1, "cnv", 10}},
        {"neg", {1, "neg", -1}},  // counts are signed
        {"mi", {0, "mi", 0}},
        {"R", {0, "R", 0}},
        {"unknown", {0, "unknown", 0}},
    };
    // On a miss the name must stay as given and the count must become 0.
    for (const Case& c : cases) {
        Lookup got = LookUp(t, c.name);
        EXPECT_EQ(got.found, c.expected.found) << c.name;
        EXPECT_EQ(got.name, c.expected.name) << c.name;
        EXPECT_EQ(got.count, c.expected.count) << c.name;
    }
}

// Each synonym entry is compared with the current text, and a match replaces that text before the
// next entry is tried. With P to Q, then Q to S, P ends at S; with the two swapped, the Q entry
// has already gone by when P becomes Q, so it stays Q. The single pass also ends a cycle: P, Q, P.
TEST(Tables, SynonymsAreVisitedOnceInTableOrder) {
    // P, Q and S have the counts 0, 1 and 2, so the count also tells at which name the replacement
    // stopped.
    const Bytes func = FuncTable({{"P", 0}, {"Q", 1}, {"S", 2}, {"rmin", 0}, {"longest", 3}});
    struct Case {
        const char* label;
        std::vector<std::pair<const char*, const char*>> synonyms;
        const char* name;
        Lookup expected;
    };
    const Case cases[] = {
        {"chain in order", {{"P", "Q"}, {"Q", "S"}}, "P", {1, "S", 2}},
        {"chain in reverse order", {{"Q", "S"}, {"P", "Q"}}, "P", {1, "Q", 1}},
        {"cycle resolves once around", {{"P", "Q"}, {"Q", "P"}}, "P", {1, "P", 0}},
        {"replacement longer than the alias", {{"t", "rmin"}}, "t", {1, "rmin", 0}},
        {"replacement shorter than the alias", {{"longest", "P"}}, "longest", {1, "P", 0}},
        {"alias not in FUNC either", {{"x", "y"}}, "x", {0, "y", 0}},
        {"no alias matches", {{"P", "Q"}}, "PP", {0, "PP", 0}},
        {"prefix of an alias", {{"longest", "P"}}, "long", {0, "long", 0}},
    };
    for (const Case& c : cases) {
        Tables t(OperTable({}), func, SynonymTable(c.synonyms));
        Lookup got = LookUp(t, c.name);
        EXPECT_EQ(got.found, c.expected.found) << c.label;
        EXPECT_EQ(got.name, c.expected.name) << c.label;
        EXPECT_EQ(got.count, c.expected.count) << c.label;
    }
}

// The cache of one compilation must give what the plain scans give, on first
// use and on every repeat, whatever the order of the lookups.
TEST(Tables, CachedLookupsAgreeWithScans) {
    std::vector<std::pair<const char*, Bytes>> many;
    // The pairs hold bare pointers, so these names must stay in place until OperTable has copied
    // them.
    static char names[140][8];
    for (int i = 0; i < 140; ++i) {
        std::snprintf(names[i], sizeof names[i], "n%d", i);
        // Entry i has i % 5 bytes of value i: entry 5 is empty, entry 133 holds three bytes of
        // 133.
        many.push_back({names[i], Bytes(size_t(i % 5), uint8_t(i))});
    }
    many[100].first = "n5";    // later duplicates: the first entry wins
    many[129].first = "n5";
    many[133].first = "late";  // past the indexed entries
    // Names alike in their first four bytes, more than the memo has slots.
    static char alike[100][8];
    for (int i = 0; i < 100; ++i) {
        std::snprintf(alike[i], sizeof alike[i], "same%d", i);
        // Only the even ones enter the table, leaving the odd ones as misses that share their
        // first four bytes with hits. This also overwrites "n0", which becomes a miss, while "n5"
        // stays.
        if (i % 2 == 0) many[size_t(i)].first = alike[i];
    }
    std::vector<std::pair<const char*, Bytes>> withNegative = {{"a", {1}}, {"b", {2}}};
    Bytes negative = OperTable(withNegative);
    // "b" starts after the header and single code byte of "a", and its length follows its name.
    // Scan and cache must agree on such a table too.
    negative[kOperHeaderSize + 1 + kTableNameSize] = 0xFF;  // "b" gets length -255
    negative[kOperHeaderSize + 1 + kTableNameSize + 1] = 0xFF;

    const Bytes func = FuncTable({{"r", 0}, {"min", 2}, {"P", 1}, {"S", 3}, {"abcdefg", 4}});
    const Bytes synonyms = SynonymTable({{"P", "Q"}, {"Q", "S"}, {"t", "abcdefg"}, {"x", "r"}});
    const Bytes opers[] = {OperTable(many), negative, OperTable({{"r", {1}}, {"min", {2, 3}}})};
    const char* probes[] = {"n0", "n5", "n128", "n139", "late", "n", "n1", "n13", "a", "b", "r", "min", "mi",
                            "P", "Q", "S", "t", "x", "abcdefg", "abcdefgh", "", "zz", "R"};
    std::vector<const char*> order(std::begin(probes), std::end(probes));
    for (const char* name : alike) order.push_back(name);
    std::mt19937 rng(7);
    for (const Bytes& oper : opers) {
        // Two copies with their own bytes: plain keeps scanning, cached goes through the cache.
        Tables plain(oper, func, synonyms);
        Tables cached(oper, func, synonyms);
        LookupCache cache;
        PrepareLookupCache(&cache, &cached.ctx);
        cached.ctx.lookupCache = &cache;
        // The first pass meets each name for the first time; the other three repeat them in a new
        // order.
        for (int pass = 0; pass < 4; ++pass) {
            std::shuffle(order.begin(), order.end(), rng);
            for (const char* name : order) {
                const uint8_t *plainCode = nullptr, *cachedCode = nullptr;
                int32_t plainLength = -1, cachedLength = -1;
                EXPECT_EQ(FindTemplate(&plain.ctx, name, &plainCode, &plainLength),
                          FindTemplate(&cached.ctx, name, &cachedCode, &cachedLength)) << name;
                // Each side points into its own table copy, so offsets are compared, with -1 for a
                // null pointer.
                EXPECT_EQ(plainCode ? plainCode - plain.oper.data() : -1,
                          cachedCode ? cachedCode - cached.oper.data() : -1) << name;
                EXPECT_EQ(plainLength, cachedLength) << name;
                Lookup a = LookUp(plain, name);
                Lookup b = LookUp(cached, name);
                EXPECT_EQ(a.found, b.found) << name;
                EXPECT_EQ(a.name, b.name) << name;
                EXPECT_EQ(a.count, b.count) << name;
            }
        }
    }
    // And the stored answers are the right ones, not merely equal.
    Tables t(OperTable(many), func, synonyms);
    LookupCache cache;
    PrepareLookupCache(&cache, &t.ctx);
    t.ctx.lookupCache = &cache;
    for (int round = 0; round < 2; ++round) {
        const uint8_t* code = nullptr;
        int32_t length = 0;
        ASSERT_EQ(FindTemplate(&t.ctx, "n5", &code, &length), 1);
        EXPECT_EQ(length, 0) << "n5 of entry 5 (length 0), not of entry 100 or 129";
        ASSERT_EQ(FindTemplate(&t.ctx, "late", &code, &length), 1);
        EXPECT_EQ(length, 133 % 5);
        EXPECT_EQ(code[0], 133);
        Lookup p = LookUp(t, "P");
        // P is itself in FUNC with count 1, but the synonyms P to Q and Q to S are followed first,
        // which gives S and 3.
        EXPECT_EQ(p.name, "S");
        EXPECT_EQ(p.count, 3);
    }
}

}  // namespace
