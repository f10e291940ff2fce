// The built module file: a 32-bit DLL with its exports and imports, its
// resources, and the byte layout the filter maker relies on.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frame/parm_record.h"
#include "resources/resource_ids.h"
#include "tests/frame/module_driver.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Both readers put little-endian values together byte by byte, so p may stand at any offset,
// aligned or not.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// The top byte is widened before the shift; as an int, a value of 128 or more would be shifted
// into the sign bit.
uint32_t U32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

// A file that can't be opened gives an empty vector, which PeView::Open refuses. Binary mode keeps
// the bytes as they are, so vector indexes are file offsets.
Bytes ReadModuleFile() {
    std::ifstream in(DefaultModulePath(), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The PE headers, as far as these tests read them.
struct PeView {
    // Not owned: the bytes must outlive the view and must not be resized while it is in use.
    const Bytes* file = nullptr;
    uint32_t pe = 0;
    std::vector<std::array<uint32_t, 4>> sections;  // virtual size, address, raw size, raw offset

    // Has to succeed before the other methods are called, as they rely on the file pointer, the
    // header offset and the section list set here.
    bool Open(const Bytes& bytes) {
        file = &bytes;
        if (bytes.size() < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') return false;
        pe = U32(&bytes[0x3C]);
        // 0xF8 is the 4-byte signature, the 20-byte file header and the 224 bytes of a 32-bit
        // optional header with 16 directories.
        if (pe + 0xF8 > bytes.size() || std::memcmp(&bytes[pe], "PE\0\0", 4) != 0) return false;
        uint16_t count = U16(&bytes[pe + 6]), optional = U16(&bytes[pe + 20]);
        for (uint16_t i = 0; i < count; ++i) {
            // The section table starts behind the optional header, whose size the file itself
            // states. Entries are 40 bytes, and the 8 skipped are the section's name. With an
            // optional header of 224 bytes, section 1 is read from pe + 24 + 224 + 40 + 8 = pe +
            // 296.
            const uint8_t* s = &bytes[pe + 24 + optional + 40 * i + 8];
            sections.push_back({U32(s), U32(s + 4), U32(s + 8), U32(s + 12)});
        }
        return true;
    }
    uint16_t Machine() const { return U16(&(*file)[pe + 4]); }
    uint16_t Characteristics() const { return U16(&(*file)[pe + 22]); }
    uint16_t Magic() const { return U16(&(*file)[pe + 24]); }
    // In the 32-bit optional header the directories follow 96 bytes of other fields, 8 bytes
    // apiece: address, then size. Only the address is returned. Index 0, the exports, is at pe +
    // 120, and index 1, the imports, at pe + 128. The 64-bit header has them elsewhere.
    uint32_t Directory(int index) const { return U32(&(*file)[pe + 24 + 96 + 8 * index]); }
    // Turns an address in the loaded image into a place in the file. For a section at 0x1000 with
    // raw offset 0x400, address 0x1010 gives file offset 0x410. The range takes the greater of the
    // two sizes, since rounding in the file can make the raw size exceed the virtual one. Null
    // means that no section holds the address, as for an absent directory with address 0.
    const uint8_t* At(uint32_t rva) const {
        for (const auto& s : sections)
            if (rva >= s[1] && rva < s[1] + std::max(s[0], s[2])) return &(*file)[rva - s[1] + s[3]];
        return nullptr;
    }
};

// The export directory has the number of names at 24 and the address of the name table at 32; the
// table holds a 4-byte address per name. Functions exported by ordinal alone don't appear. A
// module without exports gives an empty list.
std::vector<std::string> ExportNames(const PeView& view) {
    std::vector<std::string> names;
    const uint8_t* exports = view.At(view.Directory(0));
    if (!exports) return names;
    uint32_t count = U32(exports + 24);
    const uint8_t* table = view.At(U32(exports + 32));
    for (uint32_t i = 0; table && i < count; ++i) names.emplace_back(reinterpret_cast<const char*>(view.At(U32(table + 4 * i))));
    return names;
}

std::vector<std::string> ImportNames(const PeView& view) {
    std::vector<std::string> names;
    // Import entries are 20 bytes with the address of the library name at 12; an entry with zero
    // there ends the list.
    for (const uint8_t* entry = view.At(view.Directory(1)); entry && U32(entry + 12); entry += 20)
        names.emplace_back(reinterpret_cast<const char*>(view.At(U32(entry + 12))));
    return names;
}

TEST(ModuleFile, IsA32BitDllWithItsExportsByPlainNameImportingTheHostLibrary) {
    Bytes file = ReadModuleFile();
    PeView view;
    ASSERT_TRUE(view.Open(file)) << DefaultModulePath();
    EXPECT_EQ(view.Machine(), IMAGE_FILE_MACHINE_I386);
    EXPECT_TRUE(view.Characteristics() & IMAGE_FILE_DLL);
    EXPECT_EQ(view.Magic(), IMAGE_NT_OPTIONAL_HDR32_MAGIC);
    std::vector<std::string> exports = ExportNames(view);
    for (const char* name : {"ENTRYPOINT1", "AboutDlgProc"})
        EXPECT_NE(std::find(exports.begin(), exports.end(), name), exports.end()) << name;
    // A 32-bit stdcall function may be exported in decorated form, with a leading underscore and
    // an @ with the size of its arguments. Neither character may occur in an exported name,
    // whichever function it belongs to.
    for (const std::string& name : exports) EXPECT_EQ(name.find_first_of("@_"), std::string::npos) << name;
    std::vector<std::string> imports = ImportNames(view);
    bool hostKit = false;
    // Windows ignores letter case in library names, so the comparison does too.
    for (const std::string& name : imports) hostKit |= lstrcmpiA(name.c_str(), "HOSTKIT.dll") == 0;
    EXPECT_TRUE(hostKit);
}

class ModuleResources : public ::testing::Test {
protected:
    // Loaded once for the suite and as data: Windows then neither runs the module's entry point
    // nor loads its imports, so the host library needn't be present.
    static void SetUpTestSuite() {
        module = LoadLibraryExA(DefaultModulePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    }
    static void TearDownTestSuite() { FreeLibrary(module); }
    // A failed load is reported here in each test, before FindResourceA is given a null module,
    // which would mean the test executable itself.
    void SetUp() override { ASSERT_NE(module, nullptr) << DefaultModulePath(); }

    // Returns a copy of the bytes, or an empty vector if the resource is missing. Callers must
    // therefore check the size before they index into it.
    static Bytes Resource(LPCSTR type, int id) {
        HRSRC info = FindResourceA(module, MAKEINTRESOURCEA(id), type);
        if (!info) return {};
        const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(module, info)));
        return data ? Bytes(data, data + SizeofResource(module, info)) : Bytes{};
    }
    static HMODULE module;
};
HMODULE ModuleResources::module = nullptr;

TEST_F(ModuleResources, StringTableHoldsTheMessagesExactly) {
    struct Case { int id; const char* text; } cases[] = {
        {IDS_SETTINGS_FILTER, "Settings (*.ksf)!*.ksf!All Files (*.*)!*.*!"},
        {IDS_SETTINGS_OPEN_FAILED, "An error occured while attempting to open the settings file."},
        {IDS_SETTINGS_WRITE_FAILED, "An error occured while attempting to write to the settings file."},
        {IDS_SETTINGS_READ_FAILED, "An error occured while attempting to read from the settings file. This file may not have the correct "
               "format."},
        {IDS_SAMPLE_FAILED, "An error occured while attempting to create a sample for this image. This operation cannot be "
               "completed."},
        {IDS_NO_MEMORY, "Unable to allocate local memory. This operation cannot be completed."},
        {IDS_FILTER_EXISTS, "The file '%s' already exists. Do you want to overwrite it?"},
        {IDS_FILTER_CREATE_FAILED, "An error occured while attempting to create the file '%s' in the plug-in directory."},
        {IDS_FILTER_CREATE_FAILED_SHARE, "An error occured while attempting to create the file '%s' in the plug-in directory.\x0A"
               "If you are using SHARE with Windows 3.1, refer to the ReadMe file for more information."},
        {IDS_FILTER_WRITE_FAILED, "An error occured while attempting to write to the file '%s' in the plug-in directory."},
        {IDS_FILTER_CREATED, "The new filter '%s' was successfully created."},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so a missing string compares as empty and not as the text of the
        // case before.
        char text[1024] = {};
        LoadStringA(module, c.id, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.id;
    }
    // The ids next to the first and last message must be free; LoadStringA returns 0 for a string
    // that doesn't exist.
    char text[16] = "unchanged";
    EXPECT_EQ(LoadStringA(module, IDS_SETTINGS_FILTER - 1, text, sizeof text), 0);
    EXPECT_EQ(LoadStringA(module, IDS_FILTER_CREATED + 1, text, sizeof text), 0);
}

// Moves the caller's pointer past the closing zero, so the next field can be read at once. An
// empty text still takes up two bytes.
std::u16string ReadWide(const uint8_t*& p) {
    std::u16string text;
    for (; U16(p); p += 2) text += char16_t(U16(p));
    p += 2;
    return text;
}

// Rounds the offset within the template, not the address in memory, since the copy may start
// anywhere: offset 46 becomes 48, and 48 stays.
const uint8_t* AlignTo4(const uint8_t* base, const uint8_t* p) {
    return base + ((p - base + 3) & ~3);
}

// Dialog 103: no caption, Helv 8, 180 x 90, three centred empty statics.
TEST_F(ModuleResources, AboutDialogTemplate) {
    Bytes dialog = Resource(RT_DIALOG, IDD_ABOUT);
    ASSERT_GE(dialog.size(), 18u);
    const uint8_t* base = dialog.data();
    const uint8_t* p = base;
    EXPECT_EQ(U32(p), 0x800000C0u) << "style";
    EXPECT_EQ(U32(p + 4), 0u) << "extended style";
    ASSERT_EQ(U16(p + 8), 3) << "controls";
    EXPECT_EQ(int16_t(U16(p + 14)), 180);
    EXPECT_EQ(int16_t(U16(p + 16)), 90);
    // The fixed part ends here. Menu, class, caption and font have no fixed offsets in general, so
    // from now on p moves over each field in turn, and a read left out would shift all that
    // follow.
    p += 18;
    EXPECT_EQ(U16(p), 0) << "menu";
    p += 2;
    EXPECT_EQ(U16(p), 0) << "class";
    p += 2;
    EXPECT_EQ(ReadWide(p), u"") << "caption";
    EXPECT_EQ(U16(p), 8) << "point size";
    p += 2;
    EXPECT_EQ(ReadWide(p), u"Helv");
    struct Item { uint16_t id; int16_t x, y, cx, cy; } items[] = {
        {IDC_ABOUT_TITLE, 5, 10, 170, 10}, {IDC_ABOUT_COPYRIGHT, 5, 26, 170, 25}, {IDC_ABOUT_AUTHOR, 5, 57, 170, 25},
    };
    for (const Item& item : items) {
        SCOPED_TRACE(::testing::Message() << "control " << item.id);
        // Control entries start on a multiple of 4, while the text before them may end in between.
        // The fixed part of an entry is 18 bytes: styles, position, size and id.
        p = AlignTo4(base, p);
        ASSERT_LE(p + 24, base + dialog.size());
        EXPECT_EQ(U32(p), 0x50020001u) << "style";
        EXPECT_EQ(U32(p + 4), 0u);
        EXPECT_EQ(int16_t(U16(p + 8)), item.x);
        EXPECT_EQ(int16_t(U16(p + 10)), item.y);
        EXPECT_EQ(int16_t(U16(p + 12)), item.cx);
        EXPECT_EQ(int16_t(U16(p + 14)), item.cy);
        EXPECT_EQ(U16(p + 16), item.id);
        p += 18;
        // The class may be stored as 0xFFFF and a number or as a name. Both are accepted, and both
        // branches leave p at the control's text.
        if (U16(p) == 0xFFFF) {
            EXPECT_EQ(U16(p + 2), 0x0082) << "the static class";
            p += 4;
        } else {
            std::u16string name = ReadWide(p);
            EXPECT_TRUE(name == u"STATIC" || name == u"Static" || name == u"static");
        }
        EXPECT_EQ(ReadWide(p), u"") << "text";
        EXPECT_EQ(U16(p), 0) << "creation data";
        p += 2;
    }
}

// Icon 201: 32 x 32, 16 colours, the picture in the top-left 16 x 16 pixels.
TEST_F(ModuleResources, ErrorMarkIcon) {
    Bytes group = Resource(RT_GROUP_ICON, IDI_ERROR_MARK);
    // A 6-byte header and 14 bytes per image. The entry's last field, at 6 + 12 = 18, is the id of
    // the RT_ICON resource with the picture itself.
    ASSERT_EQ(group.size(), 6u + 14u) << "one image";
    EXPECT_EQ(U16(&group[2]), 1) << "an icon";
    EXPECT_EQ(group[6], 32);
    EXPECT_EQ(group[7], 32);
    EXPECT_EQ(group[8], 16) << "colours";
    EXPECT_EQ(U16(&group[12]), 4) << "bits per pixel";
    Bytes image = Resource(RT_ICON, U16(&group[18]));
    // 744 bytes in all: a 40-byte header, 16 palette entries of 4 bytes, 32 rows of 16 bytes with
    // two pixels to the byte, and 32 mask rows of 4 bytes. The header gives the height as 64
    // because it counts colour rows and mask rows together.
    ASSERT_EQ(image.size(), 40u + 64 + 32 * 16 + 32 * 4);
    EXPECT_EQ(int32_t(U32(&image[4])), 32);
    EXPECT_EQ(int32_t(U32(&image[8])), 64);
    const uint8_t* palette = &image[40];
    const uint8_t* colour = palette + 64;
    const uint8_t* mask = colour + 32 * 16;
    // Rows are stored from the bottom up, and the left pixel of a pair is in the high four bits.
    // Pixel (7, 7) is in row 24, byte 24 * 16 + 3 = 387, low half. Its mask bit is the lowest of
    // byte 24 * 4 = 96.
    auto pixel = [&](int x, int y) { return (colour[(31 - y) * 16 + x / 2] >> (x % 2 ? 0 : 4)) & 15; };
    auto clear = [&](int x, int y) { return (mask[(31 - y) * 4 + x / 8] >> (7 - x % 8)) & 1; };
    int yellow = 0, black = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            if (x >= 16 || y >= 16) {
                EXPECT_EQ(clear(x, y), 1) << x << "," << y << " lies outside the mark and must be transparent";
                continue;
            }
            // Transparent pixels don't count towards either colour, since their palette index
            // isn't seen as a picture.
            if (clear(x, y)) continue;
            const uint8_t* rgb = palette + 4 * pixel(x, y);  // blue, green, red
            yellow += rgb[2] == 255 && rgb[1] == 255 && rgb[0] == 0;
            black += rgb[2] == 0 && rgb[1] == 0 && rgb[0] == 0;
        }
    }
    EXPECT_GT(yellow, 40) << "a yellow triangle";
    EXPECT_GT(black, 20) << "a black outline and exclamation mark";
    // The exclamation mark: black in the middle columns, yellow beside it.
    EXPECT_EQ(pixel(7, 7), pixel(8, 7));
    EXPECT_EQ(palette[4 * pixel(7, 7) + 2], 0);
    EXPECT_EQ(palette[4 * pixel(5, 11) + 1], 255);
}

// Tells whether a text ends within its own field; string functions would otherwise run on into the
// next one.
bool Terminated(const char* field, size_t size) { return std::memchr(field, 0, size) != nullptr; }

TEST_F(ModuleResources, ParameterRecordOfAFilterWithTheEditor) {
    Bytes data = Resource("PARM", IDR_PARM);
    ASSERT_EQ(data.size(), size_t(kParmRecordSize));
    ParmRecord record;
    std::memcpy(&record, data.data(), sizeof record);
    // Written as a number, so that a change of the constant along with the structure is noticed
    // here.
    EXPECT_EQ(record.recordSize, 8296);
    EXPECT_EQ(record.isStandalone, 0);
    EXPECT_EQ(record.hasDialog, 0);
    for (int32_t value : record.sliderValue) {
        EXPECT_GE(value, 0);
        EXPECT_LE(value, 255);
    }
    for (int i = 0; i < kMapCount; ++i) EXPECT_EQ(record.mapEnabled[i], 0);
    for (int i = 0; i < kSliderCount; ++i) EXPECT_EQ(record.controlEnabled[i], 0);
    EXPECT_STREQ(record.title, "Corvella");
    EXPECT_STREQ(record.category, "Corvella");
    EXPECT_TRUE(Terminated(record.copyright, kTextFieldSize) && record.copyright[0]);
    EXPECT_TRUE(Terminated(record.author, kTextFieldSize) && record.author[0]);
    for (const auto& formula : record.formula) {
        EXPECT_TRUE(Terminated(formula, kFormulaFieldSize));
        EXPECT_NE(formula[0], 0);
    }
    // The default formulas react to the sliders.
    EXPECT_NE(std::strstr(record.formula[0], "ctl("), nullptr);
}

TEST_F(ModuleResources, TheFormulaTablesAreCarried) {
    // A missing table and one without bytes both come back empty, so either fails.
    for (const char* type : {"OPER", "FUNC", "SYNM"}) EXPECT_FALSE(Resource(type, IDR_TABLES).empty()) << type;
}

// The property list: header, nine properties at fixed offsets, the vendor
// code on each, the patched name and category with 36-byte areas.
TEST_F(ModuleResources, PropertyListLayout) {
    Bytes list = Resource("PIPL", IDR_PIPL);
    ASSERT_EQ(list.size(), 286u);
    EXPECT_EQ(U16(&list[0]), 1);
    EXPECT_EQ(U32(&list[2]), 0u);
    ASSERT_EQ(U32(&list[6]), 9u);
    // A property is 16 bytes of vendor code, key, id and length, then its data. So 10 + 16 + 4 =
    // 30, 30 + 16 + 36 = 82, and so on to 242 + 16 + 28 = 286, the size of the list. Changing one
    // length moves everything behind it.
    const uint32_t offsets[] = {10, 30, 82, 134, 154, 174, 194, 214, 242};
    const uint32_t lengths[] = {4, 36, 36, 4, 4, 4, 4, 12, 28};
    uint32_t at = 10;
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(::testing::Message() << "property " << i + 1);
        ASSERT_EQ(at, offsets[i]);
        EXPECT_EQ(std::memcmp(&list[at], "KQVZ", 4), 0) << "vendor code";
        EXPECT_EQ(U32(&list[at + 8]), 0u) << "property id";
        EXPECT_EQ(U32(&list[at + 12]), lengths[i]);
        at += 16 + U32(&list[at + 12]);
    }
    EXPECT_EQ(at, 286u);
    // Keys are stored low byte first, so they read backwards. They stand 4 bytes into their
    // properties, at 30 + 4 and 82 + 4.
    EXPECT_EQ(std::memcmp(&list[34], "eman", 4), 0);
    EXPECT_EQ(std::memcmp(&list[86], "gtac", 4), 0);
    Bytes record = Resource("PARM", IDR_PARM);
    ASSERT_EQ(record.size(), size_t(kParmRecordSize));
    const char* title = reinterpret_cast<const char*>(&record[offsetof(ParmRecord, title)]);
    const char* category = reinterpret_cast<const char*>(&record[offsetof(ParmRecord, category)]);
    // The data starts at 30 + 16 = 46 with a length byte, and the text follows at 47. It must also
    // end in a zero, as the next check reads it as a C string. The category has the same form at
    // 82 + 16 = 98. Both must agree with the texts in the parameter record.
    EXPECT_EQ(list[46], std::strlen(title));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&list[47])), title);
    EXPECT_EQ(list[98], std::strlen(category));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&list[99])), category);
    EXPECT_EQ(std::memcmp(&list[214 + 16], "ENTRYPOINT1\0", 12), 0);
}

// The filter maker's searches over the file, written out independently.
size_t FindTag(const Bytes& file, size_t start, uint32_t value, bool vendorCheck) {
    for (size_t p = start; p + 4 <= file.size(); ++p) {
        if (U32(&file[p]) != value) continue;
        if (!vendorCheck || (p >= 4 && std::memcmp(&file[p - 4], "KQVZ", 4) == 0)) return p;
    }
    return std::string::npos;
}

size_t Find(const Bytes& file, const Bytes& what, size_t from = 0) {
    auto at = std::search(file.begin() + from, file.end(), what.begin(), what.end());
    return at == file.end() ? std::string::npos : size_t(at - file.begin());
}

TEST_F(ModuleResources, TheRecordFollowsThePropertyListAndTheMakersSearchesFindThem) {
    Bytes file = ReadModuleFile();
    Bytes list = Resource("PIPL", IDR_PIPL), record = Resource("PARM", IDR_PARM);
    ASSERT_EQ(list.size(), 286u);
    ASSERT_EQ(record.size(), size_t(kParmRecordSize));
    size_t listAt = Find(file, list);
    ASSERT_NE(listAt, std::string::npos);
    EXPECT_EQ(Find(file, list, listAt + 1), std::string::npos) << "the list stands twice in the file";
    // Two zero bytes fill the 286 bytes up to 288, a multiple of 4, where the record begins.
    EXPECT_EQ(file[listAt + 286], 0);
    EXPECT_EQ(file[listAt + 287], 0);
    ASSERT_TRUE(std::equal(record.begin(), record.end(), file.begin() + listAt + 288)) << "the record is not 288 bytes behind the list";

    const Bytes nameKey = {'K', 'Q', 'V', 'Z', 'e', 'm', 'a', 'n'};
    EXPECT_EQ(Find(file, nameKey), listAt + 30) << "the vendor code and name key stand together ahead of the list";
    // The three searches depend on each other, as each starts from the last result. The name key
    // is at 34 in the list, so the next search begins at 34 + 44 = 78 and meets the category key
    // at 86.
    size_t k = FindTag(file, 0, 0x6E616D65, true);
    EXPECT_EQ(k, listAt + 34);
    size_t c = FindTag(file, k + 44, 0x63617467, false);
    EXPECT_EQ(c, listAt + 86);
    // Starts at 86 + 45 = 131 and looks for 8296, the bytes 68 20 00 00 in hex, with which the
    // record opens. There is no vendor check here, so the same four bytes anywhere in between
    // would be taken for the record.
    size_t r = FindTag(file, c + 45, uint32_t(kParmRecordSize), false);
    EXPECT_EQ(r, listAt + 288) << "a size value stands between the category text and the record";
    EXPECT_GE(file.size() - r, size_t(kParmRecordSize));
}

}  // namespace
