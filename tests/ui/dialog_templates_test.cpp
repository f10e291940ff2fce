// The slider dialogs' templates as the built module carries them: every
// control's id, class, style, text and position, in tab order.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/module/module_driver.h"

namespace {

// Little-endian and byte by byte, so p may have any alignment: 34 12 reads as 0x1234.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// The top byte is widened before its shift; as an int, a value such as 0x90 would run into the
// sign bit.
uint32_t U32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

// Serves both sides of the comparison: the expected lists fill it by position in braces, so the
// order of the fields matters.
struct Item {
    int32_t id;
    std::string className;  // lower case; ordinals named as their classes
    uint32_t style;
    std::string text;
    int16_t x, y, cx, cy;
};

struct Template {
    uint32_t style = 0, extendedStyle = 0;
    int16_t cx = 0, cy = 0;
    std::string caption, font;
    uint16_t pointSize = 0;
    std::vector<Item> items;
};

// Reads a name or ordinal field; ordinals of the predefined classes become their names.
std::string ReadField(const uint8_t*& p, const uint8_t* end) {
    if (p + 2 > end) return "<truncated>";
    // 0xFFFF announces an ordinal in the next word, four bytes in all. An ordinal not listed
    // becomes "ordinal", which matches no expected class.
    if (U16(p) == 0xFFFF) {
        uint16_t ordinal = U16(p + 2);
        p += 4;
        switch (ordinal) {
        case 0x80: return "button";
        case 0x81: return "edit";
        case 0x82: return "static";
        default: return "ordinal";
        }
    }
    std::string text;
    // Otherwise a zero-terminated UTF-16 string, narrowed to char, which suits the ASCII texts
    // expected here. An empty field is a lone zero word: it gives "" and moves p by two.
    for (; p + 2 <= end && U16(p); p += 2) text += char(U16(p));
    p += 2;
    return text;
}

// Windows compares class names without regard to case, so the test does too; A to Z is enough for
// the names expected.
std::string Lower(std::string text) {
    for (char& c : text) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

bool ReadTemplate(int id, Template* out) {
    // Loaded as data, so none of the module's code runs.
    HMODULE module = LoadLibraryExA(DefaultModulePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) return false;
    HRSRC info = FindResourceA(module, MAKEINTRESOURCEA(id), RT_DIALOG);
    // The pointer leads into the loaded module and holds until FreeLibrary, so all that is kept is
    // copied into out before that.
    const auto* base = info ? static_cast<const uint8_t*>(LockResource(LoadResource(module, info))) : nullptr;
    if (!base) {
        FreeLibrary(module);
        return false;
    }
    const uint8_t* end = base + SizeofResource(module, info);
    const uint8_t* p = base;
    out->style = U32(p);
    out->extendedStyle = U32(p + 4);
    uint16_t count = U16(p + 8);
    // The words at 10 and 12, the dialog's own x and y, are passed over and not checked.
    out->cx = int16_t(U16(p + 14));
    out->cy = int16_t(U16(p + 16));
    p += 18;
    ReadField(p, end);  // menu
    ReadField(p, end);  // class
    out->caption = ReadField(p, end);
    // Size and font are present just when the style says so; reading them regardless would shift
    // every control after them.
    if (out->style & DS_SETFONT) {
        out->pointSize = U16(p);
        p += 2;
        out->font = ReadField(p, end);
    }
    for (uint16_t i = 0; i < count; ++i) {
        // Each control starts at a multiple of four bytes from the template's start: offset 46
        // moves to 48, and 48 stays.
        p = base + ((p - base + 3) & ~3);
        // A template cut short leaves fewer items than its count, which the test's size check then
        // reports.
        if (p + 18 > end) break;
        Item item;
        item.style = U32(p);
        item.x = int16_t(U16(p + 8));
        item.y = int16_t(U16(p + 10));
        item.cx = int16_t(U16(p + 12));
        item.cy = int16_t(U16(p + 14));
        // Signed, so that the word 0xFFFF reads as -1, the id the expected lists give to plain
        // labels.
        item.id = int16_t(U16(p + 16));
        p += 18;
        item.className = Lower(ReadField(p, end));
        item.text = ReadField(p, end);
        // With no creation data the count is zero and p moves past that word alone.
        p += 2 + (p + 2 <= end ? U16(p) : 0);  // creation data
        out->items.push_back(item);
    }
    FreeLibrary(module);
    return true;
}

constexpr uint32_t kPopUpCaptionFont = 0x90C800C0;
// The two button styles differ in their lowest bit; in the lists OK alone has the default one.
constexpr uint32_t kDefaultButton = 0x50010001, kButton = 0x50010000, kFormulaEdit = 0x50811044;
constexpr uint32_t kText = 0x50020000, kRightText = 0x50020002, kFrame = 0x40020001;
// A tab stop: the keyboard reaches every slider.
constexpr uint32_t kSlider = 0x50010000;
// Lacks the WS_VISIBLE bit, so the marks start hidden.
constexpr uint32_t kErrorMark = 0x4400000B;

// Eight sliders, then their eight labels, not in pairs: the test compares by index, so the order
// must be the template's. Rows are 13 units apart; from top 5 the last, k = 7, lies at 96.
void AddSliderRows(std::vector<Item>* items, int16_t sliderX, int16_t labelX, int16_t top) {
    for (int k = 0; k < 8; ++k) items->push_back({1007 + k, "slider", kSlider, "", sliderX, int16_t(top + 13 * k), 154, 8});
    for (int k = 0; k < 8; ++k) items->push_back({1015 + k, "static", kText, "0", labelX, int16_t(top + 13 * k), 21, 8});
}

// The editor's controls; the two templates differ in the formula rows and
// the bottom button row only.
struct EditorRows {
    // Filled by position in the test's table: button row, edit tops, edit height, label tops, mark
    // tops.
    int16_t buttonY;
    int16_t editY[4], editHeight;
    int16_t labelY[4];
    int16_t markY[4];
};

// In the order of the layout: the sliders, the formula fields, the buttons
// from left to right.
std::vector<Item> EditorItems(const EditorRows& r) {
    std::vector<Item> items = {{1027, "static", kFrame, "", 20, 5, 105, 105}};
    const int16_t mapY[4] = {10, 37, 63, 89};
    const char* maps[4] = {"Map 0:", "Map 1:", "Map 2:", "Map 3:"};
    for (int i = 0; i < 4; ++i) items.push_back({-1, "static", kText, maps[i], 145, mapY[i], 25, 15});
    AddSliderRows(&items, 173, 331, 5);
    const char* labels[4] = {"R:", "G:", "B:", "A:"};
    for (int i = 0; i < 4; ++i) {
        // The A label alone has an id of its own, because the editor hides and shows it with the A
        // row.
        items.push_back({i == 3 ? 1028 : -1, "static", kText, labels[i], 7, r.labelY[i], 9, 9});
        items.push_back({1000 + i, "edit", kFormulaEdit, "", 20, r.editY[i], 325, r.editHeight});
    }
    for (int i = 0; i < 4; ++i) items.push_back({1023 + i, "button", kErrorMark, "", 5, r.markY[i], 16, 16});
    items.push_back({1004, "button", kButton, "Load...", 5, r.buttonY, 50, 14});
    items.push_back({1005, "button", kButton, "Save...", 65, r.buttonY, 50, 14});
    items.push_back({1006, "button", kButton, "Make...", 150, r.buttonY, 50, 14});
    // Ids 2 and 1 are IDCANCEL and IDOK; Cancel comes first because it stands to the left.
    items.push_back({2, "button", kButton, "Cancel", 235, r.buttonY, 50, 14});
    items.push_back({1, "button", kDefaultButton, "OK", 295, r.buttonY, 50, 14});
    return items;
}

std::vector<Item> SmallItems() {
    std::vector<Item> items = {{1027, "static", kFrame, "", 4, 4, 105, 105}};
    // Two sets of labels share one column: four at 26 units (10, 36, 62, 88) and eight at 13 units
    // (4 to 95). The eight lie level with the slider rows added below, which also start at 4.
    for (int i = 0; i < 4; ++i) items.push_back({1050 + i, "static", kRightText, "", 116, int16_t(10 + 26 * i), 72, 15});
    for (int j = 0; j < 8; ++j) items.push_back({1054 + j, "static", kRightText, "", 116, int16_t(4 + 13 * j), 72, 8});
    AddSliderRows(&items, 192, 350, 4);
    items.push_back({2, "button", kButton, "Cancel", 240, 112, 50, 14});
    items.push_back({1, "button", kDefaultButton, "OK", 300, 112, 50, 14});
    return items;
}

struct Case {
    int id;
    int16_t cx, cy;
    std::vector<Item> items;
};

TEST(SliderDialogTemplates, EveryControlInTabOrderWithItsIdClassStyleTextAndPlace) {
    // 101 and 102 are the tall and the compact editor: the same controls, with the lower rows
    // closer together and the edit fields 30 units high instead of 37.
    const Case cases[] = {
        {101, 352, 318, EditorItems({300, {120, 165, 210, 255}, 37, {122, 167, 212, 257}, {132, 177, 222, 267}})},
        {102, 352, 275, EditorItems({257, {113, 149, 185, 221}, 30, {115, 151, 187, 223}, {125, 161, 197, 233}})},
        {105, 371, 130, SmallItems()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "dialog " << c.id);
        // A fresh one for each dialog, since ReadTemplate appends to items and does not clear
        // them.
        Template t;
        ASSERT_TRUE(ReadTemplate(c.id, &t));
        EXPECT_EQ(t.style, kPopUpCaptionFont);
        EXPECT_EQ(t.extendedStyle, 0u);
        EXPECT_EQ(t.cx, c.cx);
        EXPECT_EQ(t.cy, c.cy);
        EXPECT_EQ(t.caption, "Corvella");
        EXPECT_EQ(t.font, "MS Sans Serif");
        EXPECT_EQ(t.pointSize, 8);
        // Fatal on a mismatch, because the loop below indexes both lists up to the expected size.
        ASSERT_EQ(t.items.size(), c.items.size());
        for (size_t i = 0; i < c.items.size(); ++i) {
            const Item& want = c.items[i];
            const Item& got = t.items[i];
            SCOPED_TRACE(::testing::Message() << "control " << i << " (id " << want.id << ", '" << want.text << "')");
            EXPECT_EQ(got.id, want.id);
            EXPECT_EQ(got.className, want.className);
            // The whole style word must match, so a single bit more or less fails; the hex output
            // compares easily with the constants above.
            EXPECT_EQ(got.style, want.style) << std::hex << got.style;
            EXPECT_EQ(got.text, want.text);
            EXPECT_EQ(got.x, want.x);
            EXPECT_EQ(got.y, want.y);
            EXPECT_EQ(got.cx, want.cx);
            EXPECT_EQ(got.cy, want.cy);
        }
    }
}

}  // namespace
