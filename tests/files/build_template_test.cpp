// The Build dialog's template in the built module: caption, style, font,
// size, and every control with its id, class, style, text and position in
// the order that is the tab order.
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/module/module_driver.h"

namespace {

// One control as read from the template; position and size are in dialog units, not pixels.
struct Item {
    uint32_t style;
    int16_t x, y, cx, cy;
    int16_t id;
    std::string kind;  // "button", "edit", "static" or the class name
    std::string text;
};

struct Template {
    uint32_t style = 0;
    int16_t cx = 0, cy = 0;
    std::string caption, font;
    uint16_t pointSize = 0;
    std::vector<Item> items;
};

// Reads a name or ordinal: 0 none, 0xFFFF an ordinal, else a UTF-16 string.
std::string ReadName(const uint16_t*& p, uint16_t* ordinal = nullptr) {
    // An ordinal takes two words, the marker and the value. The caller gets "#" as text and, if
    // asked for, the value through the pointer.
    if (*p == 0xFFFF) {
        if (ordinal) *ordinal = p[1];
        p += 2;
        return "#";
    }
    // An absent name is a lone zero word: the loop does not run and the step after it passes the
    // zero. Narrowing to char suits ASCII text.
    std::string text;
    while (*p) text += char(*p++);
    ++p;
    return text;
}

const uint16_t* Align(const uint16_t* p, const uint8_t* base) {
    // Rounds the offset from the template's start up to a multiple of four: 18 becomes 20, and 20
    // stays 20.
    size_t offset = reinterpret_cast<const uint8_t*>(p) - base;
    return reinterpret_cast<const uint16_t*>(base + ((offset + 3) & ~size_t(3)));
}

bool ReadTemplate(int id, Template* t) {
    // Loaded as data, the module's resources can be read without running any of its code.
    HMODULE module = LoadLibraryExA(DefaultModulePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) return false;
    HRSRC info = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(5));
    const uint8_t* base = info ? static_cast<const uint8_t*>(LockResource(LoadResource(module, info))) : nullptr;
    if (!base) return false;
    auto* head = reinterpret_cast<const DLGTEMPLATE*>(base);
    t->style = head->style;
    t->cx = head->cx;
    t->cy = head->cy;
    const uint16_t* p = reinterpret_cast<const uint16_t*>(head + 1);
    // Menu and class are not kept, but they must be read in this order because each call moves p
    // to the next field.
    ReadName(p);  // menu
    ReadName(p);  // class
    t->caption = ReadName(p);
    // Point size and font are present just when this style bit is set; reading them otherwise
    // would eat into the first control.
    if (t->style & DS_SETFONT) {
        t->pointSize = *p++;
        t->font = ReadName(p);
    }
    for (int i = 0; i < head->cdit; ++i) {
        // Names can end on any 16-bit word, while each control starts on a four-byte boundary.
        p = Align(p, base);
        auto* item = reinterpret_cast<const DLGITEMTEMPLATE*>(p);
        // The id is taken as signed, so 0xFFFF reads as the -1 that the captions are expected to
        // have.
        Item entry{item->style, item->x, item->y, item->cx, item->cy, int16_t(item->id), "", ""};
        // The fixed part is 18 bytes: two 4-byte styles, four 2-byte coordinates and a 2-byte id.
        p = reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(item) + 18);
        uint16_t atom = 0;
        entry.kind = ReadName(p, &atom);
        // A predefined class by its atom or by its name, in either case.
        if (entry.kind == "#") entry.kind = atom == 0x80 ? "button" : atom == 0x81 ? "edit" : atom == 0x82 ? "static" : "?";
        for (char& c : entry.kind) c = char(std::tolower(static_cast<unsigned char>(c)));
        entry.text = ReadName(p);
        // This word gives the number of bytes of creation data to step over before the next
        // control.
        uint16_t extra = *p++;
        p = reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(p) + extra);
        t->items.push_back(entry);
    }
    FreeLibrary(module);
    return true;
}

TEST(BuildTemplate, DialogAndEveryControlInTabOrder) {
    Template t;
    ASSERT_TRUE(ReadTemplate(104, &t));
    EXPECT_EQ(t.style, 0x90C800C0u);
    EXPECT_EQ(t.caption, "Build Filter");
    EXPECT_EQ(t.font, "MS Sans Serif");
    EXPECT_EQ(t.pointSize, 8);
    EXPECT_EQ(t.cx, 291);
    EXPECT_EQ(t.cy, 275);

    const uint32_t edit = 0x50810080, box = 0x50010003, caption = 0x50020000;
    std::vector<Item> expected = {
        {0x50010001, 232, 257, 48, 14, 1, "button", "OK"},
        {0x50010000, 172, 257, 48, 14, 2, "button", "Cancel"},
        {edit, 52, 8, 228, 12, 1200, "edit", "Synthetic"},
        {edit, 52, 24, 228, 12, 1201, "edit", "Untitled"},
        {0x50811084, 52, 40, 228, 24, 1202, "edit", "Copyright (c) 2026 the Corvella project\r\nAll rights reserved."},
        {edit, 52, 68, 228, 12, 1203, "edit", "Anonymous"},
        {edit, 52, 84, 208, 12, 1204, "edit", ""},
    };
    // The four rows lie 36 units apart, at 116, 152, 188 and 224. Here the check box comes before
    // its edit field; for the controls below it is the other way round.
    for (int i = 0; i < 4; ++i) {
        std::string n = std::to_string(i);
        expected.push_back({box, 16, int16_t(116 + 36 * i), 36, 12, int16_t(1217 + i), "button", "Map " + n});
        expected.push_back({edit, 56, int16_t(116 + 36 * i), 72, 12, int16_t(1205 + i), "edit", "Map " + n + ":"});
    }
    // Two control rows surround each map row: 108 and 124 lie evenly about 116, 144 and 160 about
    // 152.
    const int16_t controlRows[8] = {108, 124, 144, 160, 180, 196, 216, 232};
    for (int j = 0; j < 8; ++j) {
        std::string n = std::to_string(j);
        expected.push_back({edit, 148, controlRows[j], 72, 12, int16_t(1209 + j), "edit", "Control " + n + ":"});
        expected.push_back({box, 232, controlRows[j], 44, 12, int16_t(1221 + j), "button", "Control " + n});
    }
    const char* captions[] = {"Category:", "Title:", "Copyright:", "Author:", "Filename:"};
    const int16_t captionRows[] = {10, 26, 42, 70, 86};
    for (int k = 0; k < 5; ++k) expected.push_back({caption, 8, captionRows[k], 36, 8, -1, "static", captions[k]});
    expected.push_back({caption, 263, 86, 15, 8, -1, "static", ".qfl"});

    // 7 single controls, 8 for the maps, 16 for the controls and 6 captions make 37. It is an
    // ASSERT because the loop indexes both lists alike.
    ASSERT_EQ(t.items.size(), 37u);
    for (size_t i = 0; i < expected.size(); ++i) {
        const Item& a = t.items[i];
        const Item& e = expected[i];
        SCOPED_TRACE("control " + std::to_string(i) + ", id " + std::to_string(e.id));
        EXPECT_EQ(a.id, e.id);
        EXPECT_EQ(a.kind, e.kind);
        EXPECT_EQ(a.text, e.text);
        EXPECT_EQ(a.style, e.style);
        EXPECT_EQ(a.x, e.x);
        EXPECT_EQ(a.y, e.y);
        EXPECT_EQ(a.cx, e.cx);
        EXPECT_EQ(a.cy, e.cy);
    }
}

TEST(BuildTemplate, BuildDlgProcIsExportedByName) {
    // This flag maps the module as an image, which GetProcAddress needs, but neither calls its
    // entry point nor loads its imports.
    HMODULE module = LoadLibraryExA(DefaultModulePath().c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(module, nullptr);
    EXPECT_NE(GetProcAddress(module, "BuildDlgProc"), nullptr);
    FreeLibrary(module);
}

}  // namespace
