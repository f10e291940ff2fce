// The OPER, FUNC and SYNM resources of this executable against the language's own listings,
// written out in the tests independently of the table source: names, order, arities, aliases,
// template lengths and the bytes the compiler and engine rely on.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "resources/resource_ids.h"
#include "tests/reference/evaluator.h"

namespace {

// A view of one table inside the loaded module. The bytes belong to the module, so nothing frees
// them; data stays null and size 0 when the resource cannot be loaded.
struct Resource {
    const uint8_t* data = nullptr;
    int32_t size = 0;
};

// The three tables share the resource ID IDR_TABLES and differ only in their type name. A failed
// find or load returns the empty Resource, which is why each test that loads a table asserts data
// before reading it.
Resource LoadTable(const char* type) {
    HMODULE self = GetModuleHandleA(nullptr);
    HRSRC info = FindResourceA(self, MAKEINTRESOURCEA(IDR_TABLES), type);
    if (!info) return {};
    HGLOBAL handle = LoadResource(self, info);
    if (!handle) return {};
    return {static_cast<const uint8_t*>(LockResource(handle)), int32_t(SizeofResource(self, info))};
}

// A NUL-padded 8-byte name field: its text, and whether everything after the text is NUL.
std::string FieldName(const uint8_t* field, bool* padded) {
    // strnlen stops at the field's end, so eight characters without a NUL give length 8 and padded
    // false, and the bytes of the next field are not read.
    size_t length = strnlen(reinterpret_cast<const char*>(field), 8);
    *padded = length < 8;
    // Stray bytes after the first NUL clear the flag: 'r', NUL, 'x' still reads as "r" but does
    // not count as padded.
    for (size_t k = length; k < 8; ++k) *padded = *padded && field[k] == 0;
    return std::string(reinterpret_cast<const char*>(field), length);
}

// Low byte first, and the cast to int16_t restores the sign: 75 00 gives 117, FF FF gives -1.
int16_t ReadInt16(const uint8_t* at) {
    return int16_t(at[0] | at[1] << 8);
}

bool AllZero(const uint8_t* at, int32_t count) {
    for (int32_t k = 0; k < count; ++k)
        if (at[k] != 0) return false;
    return true;
}

struct NameCount {
    const char* name;
    int count;
};

// FUNC and SYNM as the language lists them: the reference evaluator's copies.
const auto& kFunctions = reference::kFuncTable;
const auto& kAliases = reference::kSynonymTable;
using Alias = reference::SynonymEntry;

// Expected OPER entries in table order; count is the length of the code alone, without the
// ten-byte header. The counts add up to 1921, so changing one also moves the fixed offsets checked
// in the order test.
const NameCount kTemplates[] = {
    {"error", 3}, {"prolog", 8}, {"epilog", 6}, {"number", 1}, {",", 1}, {"?", 11}, {"!", 9},
    {"&&", 19}, {"||", 19}, {"~", 4}, {"&", 5}, {"|", 5}, {"^", 5}, {"==", 13}, {"!=", 13},
    {"<", 13}, {"<=", 13}, {">", 13}, {">=", 13}, {"<<", 5}, {">>", 5}, {"negate", 4},
    {"+", 5}, {"-", 5}, {"*", 6}, {"/", 14}, {"%", 14},
    {"r", 3}, {"g", 4}, {"b", 4}, {"a", 4}, {"c", 10}, {"i", 55}, {"u", 51}, {"v", 39},
    {"d", 117}, {"m", 77}, {"R", 6}, {"G", 6}, {"B", 6}, {"A", 6}, {"I", 6}, {"U", 6},
    {"V", 6}, {"C", 6}, {"D", 6}, {"M", 53}, {"x", 4}, {"y", 4}, {"z", 4}, {"X", 4}, {"Y", 4},
    {"Z", 4}, {"xmin", 4}, {"ymin", 4}, {"zmin", 4}, {"rmin", 3}, {"tmax", 6},
    {"min", 9}, {"max", 9}, {"abs", 7}, {"add", 12}, {"sub", 12}, {"dif", 10}, {"mix", 32},
    {"scl", 39}, {"sqr", 31}, {"rnd", 82}, {"rst", 10}, {"ctl", 17}, {"val", 34},
    {"map", 48}, {"src", 94}, {"cnv", 187}, {"rad", 158}, {"c2d", 97}, {"c2m", 57},
    {"r2x", 31}, {"r2y", 37}, {"sin", 32}, {"cos", 27}, {"tan", 60}, {"get", 20}, {"put", 21},
};
// These 27 and the 57 FUNC names make up the 84 templates. The split is by position, so adding or
// removing a parser template changes this number.
constexpr int kParserTemplates = 27;  // the first group: no FUNC entry

// The reference bytes that the compiler and the engine depend on, and the telling ones.
const std::map<std::string, std::vector<uint8_t>> kFixedBytes = {
    {"prolog", {0x55, 0x56, 0x57, 0x54, 0x8B, 0x7C, 0x24, 0x14}},
    {"epilog", {0x58, 0x5C, 0x5F, 0x5E, 0x5D, 0xC3}},
    {"number", {0x68}},
    {",", {0x58}},
    {"error", {0x2B, 0xC0, 0xC3}},
    {"r", {0x8B, 0x07, 0x50}},
    {"/", {0x5B, 0x58, 0x0B, 0xDB, 0x75, 0x04, 0x2B, 0xC0, 0xEB, 0x03, 0x99, 0xF7, 0xFB, 0x50}},
    {"?", {0x58, 0x5B, 0x59, 0x83, 0xF9, 0x00, 0x74, 0x02, 0x8B, 0xC3, 0x50}},
    {"<", {0x58, 0x5B, 0x3B, 0xC3, 0xB8, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x9F, 0xC0, 0x50}},
    {">>", {0x59, 0x58, 0xD3, 0xE8, 0x50}},
    {"ctl", {0x5B, 0x2B, 0xC0, 0x0B, 0xDB, 0x7C, 0x09, 0x83, 0xFB, 0x07, 0x7F, 0x04, 0x8B, 0x44,
             0x9F, 0x64, 0x50}},
    {"get", {0x58, 0x0B, 0xC0, 0x7C, 0x0E, 0x3D, 0xFF, 0x00, 0x00, 0x00, 0x7F, 0x07, 0x8B, 0x84,
             0x87, 0x78, 0x35, 0x00, 0x00, 0x50}},
    {"put", {0x58, 0x5B, 0x0B, 0xC0, 0x7C, 0x0E, 0x3D, 0xFF, 0x00, 0x00, 0x00, 0x7F, 0x07, 0x89,
             0x9C, 0x87, 0x78, 0x35, 0x00, 0x00, 0x53}},
    {"rst", {0x58, 0x89, 0x87, 0x78, 0x45, 0x00, 0x00, 0x2B, 0xC0, 0x50}},
    {"sqr", {0x5B, 0x83, 0xFB, 0x01, 0x7E, 0x18, 0x8B, 0xCB, 0xD1, 0xEB, 0xB8, 0x02, 0x00, 0x00,
             0x00, 0x3B, 0xD8, 0x7E, 0x0B, 0x8B, 0xC1, 0x99, 0xF7, 0xF3, 0x03, 0xD8, 0xD1, 0xEB,
             0xEB, 0xF1, 0x53}},
};

// One decoded entry. offset is where its header starts, ten bytes before the code, and code is a
// copy of the template bytes.
struct OperEntry {
    std::string name;
    bool padded;
    int32_t offset;
    std::vector<uint8_t> code;
};

// Walks the OPER table to its terminator; stops early (ok = false) if an entry leaves the data.
std::vector<OperEntry> ReadOper(const Resource& table, int32_t* terminator, bool* ok) {
    std::vector<OperEntry> entries;
    int32_t at = 0;
    *ok = false;
    // Ten bytes must remain before the name and length are read; a zero first name byte marks the
    // terminator.
    while (table.size - at >= 10 && table.data[at] != 0) {
        OperEntry entry;
        entry.name = FieldName(table.data + at, &entry.padded);
        entry.offset = at;
        int16_t length = ReadInt16(table.data + at + 8);
        // A negative length, or one beyond the remaining bytes, ends the walk with ok still false
        // and *terminator unset; the entries before it are returned.
        if (length < 0 || length > table.size - at - 10) return entries;
        entry.code.assign(table.data + at + 10, table.data + at + 10 + length);
        entries.push_back(entry);
        // "error" at offset 0 has 3 code bytes, so "prolog" starts at 13.
        at += 10 + length;
    }
    *terminator = at;
    *ok = table.size - at >= 10;
    // When ok is true, ten bytes exist at *terminator, so a caller can check them for zero without
    // leaving the table.
    return entries;
}

TEST(FuncTable, HoldsEveryNameWithItsArgumentCountInOrder) {
    Resource table = LoadTable("FUNC");
    ASSERT_NE(table.data, nullptr) << "no FUNC table resource";
    constexpr int32_t kCount = sizeof kFunctions / sizeof kFunctions[0];
    ASSERT_EQ(kCount, 57);
    // 57 entries of ten bytes and a ten-byte terminator make 580. As an ASSERT it stops the test
    // before the loop could read past a shorter table.
    ASSERT_EQ(table.size, 580);
    for (int32_t k = 0; k < kCount; ++k) {
        const uint8_t* entry = table.data + 10 * k;
        bool padded = false;
        EXPECT_EQ(FieldName(entry, &padded), kFunctions[k].name) << "entry " << k;
        EXPECT_TRUE(padded) << kFunctions[k].name << ": name field not NUL-padded";
        EXPECT_EQ(ReadInt16(entry + 8), kFunctions[k].count) << kFunctions[k].name;
    }
    EXPECT_TRUE(AllZero(table.data + 10 * kCount, 10)) << "terminator";
}

TEST(SynmTable, HoldsEveryAliasWithItsReplacementInOrder) {
    Resource table = LoadTable("SYNM");
    ASSERT_NE(table.data, nullptr) << "no SYNM table resource";
    constexpr int32_t kCount = sizeof kAliases / sizeof kAliases[0];
    ASSERT_EQ(kCount, 54);
    // 54 pairs of eight-byte names plus one empty pair: 54 * 16 + 16 = 880.
    ASSERT_EQ(table.size, 880);
    for (int32_t k = 0; k < kCount; ++k) {
        const uint8_t* entry = table.data + 16 * k;
        bool aliasPadded = false, replacementPadded = false;
        EXPECT_EQ(FieldName(entry, &aliasPadded), kAliases[k].alias) << "entry " << k;
        EXPECT_EQ(FieldName(entry + 8, &replacementPadded), kAliases[k].name)
            << kAliases[k].alias;
        EXPECT_TRUE(aliasPadded && replacementPadded) << kAliases[k].alias << ": not NUL-padded";
    }
    EXPECT_TRUE(AllZero(table.data + 16 * kCount, 16)) << "terminator";
}

// Works on the reference lists alone; the order test above ties the resource to them. A
// replacement that was itself an alias would make the result depend on table order, because the
// synonyms are visited just once.
TEST(SynmTable, EveryAliasResolvesInOneStepToAName) {
    std::set<std::string> aliases, names;
    for (const Alias& alias : kAliases) aliases.insert(alias.alias);
    for (const reference::FuncEntry& function : kFunctions) names.insert(function.name);
    for (const Alias& alias : kAliases) {
        EXPECT_EQ(aliases.count(alias.name), 0u) << alias.name << " is itself an alias";
        EXPECT_EQ(names.count(alias.name), 1u) << alias.name << " is no FUNC name";
        // Synonyms are applied before FUNC is searched, so an alias spelled like a function would
        // hide that function.
        EXPECT_EQ(names.count(alias.alias), 0u) << alias.alias << " shadows a FUNC name";
    }
}

TEST(OperTable, HoldsTheTemplatesInOrderWithTheirLengths) {
    Resource table = LoadTable("OPER");
    ASSERT_NE(table.data, nullptr) << "no OPER table resource";
    int32_t terminator = 0;
    bool ok = false;
    std::vector<OperEntry> entries = ReadOper(table, &terminator, &ok);
    ASSERT_TRUE(ok) << "an entry runs past the end of the table";
    constexpr size_t kCount = sizeof kTemplates / sizeof kTemplates[0];
    ASSERT_EQ(kCount, 84u);
    // The loop indexes kTemplates by entry and back() needs a non-empty list, so a wrong count
    // must end the test here.
    ASSERT_EQ(entries.size(), kCount);
    for (size_t k = 0; k < kCount; ++k) {
        const OperEntry& entry = entries[k];
        EXPECT_EQ(entry.name, kTemplates[k].name) << "entry " << k;
        EXPECT_TRUE(entry.padded) << entry.name << ": name field not NUL-padded";
        EXPECT_EQ(int32_t(entry.code.size()), kTemplates[k].count) << entry.name;
    }
    EXPECT_TRUE(AllZero(table.data + terminator, 10)) << "terminator";
    EXPECT_EQ(terminator, 2761);
    EXPECT_EQ(table.size, 2771);
    EXPECT_EQ(entries.back().name, "put");
    // 84 headers of 10 bytes plus 1921 code bytes put the terminator at 2761; "put" takes 10 + 21
    // = 31 bytes before it, so it starts at 2730.
    EXPECT_EQ(entries.back().offset, 2730);
}

TEST(OperTable, FixedTemplatesHaveTheirExactBytes) {
    Resource table = LoadTable("OPER");
    ASSERT_NE(table.data, nullptr);
    int32_t terminator = 0;
    bool ok = false;
    std::vector<OperEntry> entries = ReadOper(table, &terminator, &ok);
    ASSERT_TRUE(ok);
    for (const auto& [name, bytes] : kFixedBytes) {
        // Without this flag a template missing from the table would pass, since the inner loop
        // would compare nothing.
        bool found = false;
        for (const OperEntry& entry : entries) {
            if (entry.name != name) continue;
            found = true;
            EXPECT_EQ(entry.code, bytes) << "template " << name;
        }
        EXPECT_TRUE(found) << "template " << name << " missing";
    }
}

TEST(OperTable, EveryFuncNameHasATemplateAndOnlyParserPiecesLackOne) {
    Resource table = LoadTable("OPER");
    ASSERT_NE(table.data, nullptr);
    int32_t terminator = 0;
    bool ok = false;
    std::vector<OperEntry> entries = ReadOper(table, &terminator, &ok);
    ASSERT_TRUE(ok);
    std::set<std::string> functions;
    for (const reference::FuncEntry& function : kFunctions) functions.insert(function.name);
    std::set<std::string> templates;
    for (size_t k = 0; k < entries.size(); ++k) {
        // Lookups take the first match, so a second entry of the same name could not be reached.
        EXPECT_TRUE(templates.insert(entries[k].name).second) << entries[k].name << " appears twice";
        // Position decides: "%" at index 26 must be absent from FUNC, "r" at index 27 must be
        // present.
        bool isParserPiece = k < kParserTemplates;
        EXPECT_EQ(functions.count(entries[k].name) == 0, isParserPiece) << entries[k].name;
    }
    // The reverse direction: the loop above starts from the templates and cannot notice a function
    // that has none.
    for (const std::string& name : functions) EXPECT_EQ(templates.count(name), 1u) << name;
}

}  // namespace
