// The built module file: a 32-bit DLL with its exports and imports, its
// resources, and the byte layout the filter maker relies on.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "files/filter_patch.h"
#include "records/parm_record.h"
#include "resources/resource_ids.h"
#include "tests/module/module_driver.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the built DLL from two sides: as raw bytes walked through the PE headers, and as a
// data-file module whose resources Windows looks up. A PeView is opened on the bytes first, and
// its address lookup then carries the export, import and resource directory walks. The
// ModuleResources tests share one module handle and copy each resource out before they read it
// field by field. The last test joins both sides: offsets from the directory walk must match the
// loader's bytes and what FindFilterPlaces reports.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// The top byte is widened to unsigned before its shift, because a byte promotes to int and a value
// from 0x80 up would be shifted into the sign bit.
uint32_t U32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

// A file that cannot be opened gives an empty vector, which PeView::Open then refuses by its size
// check.
Bytes ReadModuleFile() {
    std::ifstream in(DefaultModulePath(), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The PE headers, as far as these tests read them.
struct PeView {
    // Borrowed, not owned: the bytes given to Open must outlive the view and must not be resized,
    // since At hands out pointers into them.
    const Bytes* file = nullptr;
    uint32_t pe = 0;
    std::vector<std::array<uint32_t, 4>> sections;  // virtual size, address, raw size, raw offset

    // Sections are appended without clearing the list, so a view is opened once. After a false
    // result the other methods must not be used.
    bool Open(const Bytes& bytes) {
        file = &bytes;
        // The DOS header is 0x40 bytes long and its last field, at 0x3C, holds the offset of the
        // PE signature, so the size check must come before that read.
        if (bytes.size() < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') return false;
        pe = U32(&bytes[0x3C]);
        // 0xF8 is the 4-byte signature, the 20-byte file header and the 224-byte optional header
        // of PE32.
        if (pe + 0xF8 > bytes.size() || std::memcmp(&bytes[pe], "PE\0\0", 4) != 0) return false;
        uint16_t count = U16(&bytes[pe + 6]), optional = U16(&bytes[pe + 20]);
        for (uint16_t i = 0; i < count; ++i) {
            // The section table starts behind the optional header, whose size comes from the file
            // header, so the same sum serves both widths. Headers are 40 bytes each and the 8
            // skips the section name: with an optional header of 224 bytes the first read is at pe
            // + 256.
            const uint8_t* s = &bytes[pe + 24 + optional + 40 * i + 8];
            sections.push_back({U32(s), U32(s + 4), U32(s + 8), U32(s + 12)});
        }
        return true;
    }
    uint16_t Machine() const { return U16(&(*file)[pe + 4]); }
    uint16_t Characteristics() const { return U16(&(*file)[pe + 22]); }
    // The magic is the first field of the optional header, behind 4 bytes of signature and 20 of
    // file header.
    uint16_t Magic() const { return U16(&(*file)[pe + 24]); }
    // The data directories follow the optional header's fixed part: 96 bytes in PE32, 112 in PE32+.
    uint32_t Directory(int index) const {
        // An entry is 8 bytes, an address and a size, and only the address is returned. For index
        // 2 in PE32 that is pe + 24 + 96 + 16 = pe + 136.
        return U32(&(*file)[pe + 24 + (Magic() == IMAGE_NT_OPTIONAL_HDR64_MAGIC ? 112 : 96) + 8 * index]);
    }
    // Turns an address in the loaded image into a pointer into the file's bytes, or null when no
    // section covers it. With a section at address 0x1000 and raw offset 0x400, address 0x1010
    // gives file offset 0x410. The larger of the two sizes bounds the section, as either one may
    // exceed the other.
    const uint8_t* At(uint32_t rva) const {
        for (const auto& s : sections)
            if (rva >= s[1] && rva < s[1] + std::max(s[0], s[2])) return &(*file)[rva - s[1] + s[3]];
        return nullptr;
    }
};

// Collects names from the export directory, where offset 24 holds the number of names and offset
// 32 the address of the name table. An export known only by ordinal does not appear.
std::vector<std::string> ExportNames(const PeView& view) {
    std::vector<std::string> names;
    const uint8_t* exports = view.At(view.Directory(0));
    if (!exports) return names;
    uint32_t count = U32(exports + 24);
    const uint8_t* table = view.At(U32(exports + 32));
    // Each table entry is itself a 4-byte address of a zero-terminated name, hence the second
    // lookup.
    for (uint32_t i = 0; table && i < count; ++i) names.emplace_back(reinterpret_cast<const char*>(view.At(U32(table + 4 * i))));
    return names;
}

std::vector<std::string> ImportNames(const PeView& view) {
    std::vector<std::string> names;
    // Import descriptors are 20 bytes, with the address of the library's name at offset 12. The
    // list has no count: a descriptor whose name address is zero ends it.
    for (const uint8_t* entry = view.At(view.Directory(1)); entry && U32(entry + 12); entry += 20)
        names.emplace_back(reinterpret_cast<const char*>(view.At(U32(entry + 12))));
    return names;
}

TEST(ModuleFile, IsADllOfItsWidthWithItsExportsByPlainNameImportingTheHostLibrary) {
    Bytes file = ReadModuleFile();
    PeView view;
    ASSERT_TRUE(view.Open(file)) << DefaultModulePath();
    EXPECT_EQ(view.Machine(), kWide ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386);
    EXPECT_TRUE(view.Characteristics() & IMAGE_FILE_DLL);
    EXPECT_EQ(view.Magic(), kWide ? IMAGE_NT_OPTIONAL_HDR64_MAGIC : IMAGE_NT_OPTIONAL_HDR32_MAGIC);
    std::vector<std::string> exports = ExportNames(view);
    for (const char* name : {"ENTRYPOINT1", "AboutDlgProc"})
        EXPECT_NE(std::find(exports.begin(), exports.end(), name), exports.end()) << name;
    // Decorated 32-bit stdcall names have the form _Name@16, so either character shows that a
    // decorated name was exported instead of the plain one.
    for (const std::string& name : exports) EXPECT_EQ(name.find_first_of("@_"), std::string::npos) << name;
    std::vector<std::string> imports = ImportNames(view);
    bool hostKit = false;
    // The comparison ignores case, since Windows does so too when it looks up a library by name.
    for (const std::string& name : imports) hostKit |= lstrcmpiA(name.c_str(), "HOSTKIT.dll") == 0;
    EXPECT_TRUE(hostKit);
}

class ModuleResources : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Loaded as a data file, the module is mapped without running its entry point or resolving
        // its imports, so these tests do not need the host library to be present.
        module = LoadLibraryExA(DefaultModulePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    }
    static void TearDownTestSuite() { FreeLibrary(module); }
    // Repeated for each test, so that a failed load stops the test body before it uses the null
    // handle.
    void SetUp() override { ASSERT_NE(module, nullptr) << DefaultModulePath(); }

    // Copies the resource, because the locked pointer refers to memory of the module. A resource
    // that is not found comes back empty, which the callers catch by their size checks.
    static Bytes Resource(LPCSTR type, int id) {
        HRSRC info = FindResourceA(module, MAKEINTRESOURCEA(id), type);
        if (!info) return {};
        const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(module, info)));
        return data ? Bytes(data, data + SizeofResource(module, info)) : Bytes{};
    }
    static HMODULE module;
};
HMODULE ModuleResources::module = nullptr;

// The resource script and the id header, read as text: the table the module
// carries is held against its source, not against a copy of it.
std::string SourceText(const char* name) {
    // The path is relative, so the tests must run from the directory that holds module-source. A
    // missing file gives empty text, and the string table test reports it through its checks on
    // the ids and the entry count.
    std::ifstream in(std::string("module-source\\") + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The value of every "#define NAME NUMBER" of the header.
std::map<std::string, int> DefinedIds(const std::string& header) {
    std::map<std::string, int> ids;
    std::istringstream lines(header);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string define, name;
        int value = 0;
        // A define without a number, such as an include guard, fails the extraction and is
        // skipped. Numbers are read as decimal.
        if (words >> define >> name >> value && define == "#define") ids[name] = value;
    }
    return ids;
}

// The entries of the script's STRINGTABLE: id name and text, the resource
// compiler's escapes (\n, \t, \\, \", "") undone.
std::vector<std::pair<std::string, std::string>> StringTableOf(const std::string& script) {
    std::vector<std::pair<std::string, std::string>> entries;
    // The leading line break ties each keyword to the start of a line, so the same word inside a
    // message does not match. A failed search hands npos on to the next one, and a single check at
    // the end covers all three.
    size_t at = script.find("\nSTRINGTABLE");
    size_t begin = at == std::string::npos ? at : script.find("\nBEGIN", at);
    size_t end = begin == std::string::npos ? begin : script.find("\nEND", begin);
    if (end == std::string::npos) return entries;
    // "\nBEGIN" is 6 characters long, so the text starts right behind it.
    std::istringstream lines(script.substr(begin + 6, end - begin - 6));
    for (std::string line; std::getline(lines, line);) {
        size_t comma = line.find(','), quote = line.find('"');
        if (comma == std::string::npos || quote == std::string::npos) continue;
        std::string name = line.substr(0, comma);
        // Only leading blanks are cut. The comma must follow the id directly, or the name would
        // keep a trailing blank and not be found among the header's ids.
        name.erase(0, name.find_first_not_of(" \t"));
        std::string text;
        for (size_t i = quote + 1; i < line.size(); ++i) {
            char c = line[i];
            // A doubled quote has to be tested before a single one, which ends the text. The
            // source "say ""hi""" thus yields: say "hi".
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                text += '"';
                ++i;
            } else if (c == '"') {
                break;
            } else if (c == '\\' && i + 1 < line.size()) {
                char e = line[++i];
                text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
            } else {
                text += c;
            }
        }
        entries.emplace_back(name, text);
    }
    return entries;
}

TEST_F(ModuleResources, StringTableHoldsTheScriptsMessagesUnderTheirIds) {
    const std::map<std::string, int> ids = DefinedIds(SourceText("resource_ids.h"));
    const auto entries = StringTableOf(SourceText("corvella.rc"));
    ASSERT_FALSE(ids.empty()) << "module-source\\resource_ids.h";
    // As many entries as the id range has numbers; together with the sorted comparison below this
    // rules out gaps and duplicates.
    ASSERT_EQ(entries.size(), size_t(IDS_FILTER_CREATED - IDS_SETTINGS_FILTER + 1)) << "module-source\\corvella.rc";
    std::vector<int> seen;
    for (const auto& [name, text] : entries) {
        SCOPED_TRACE(name);
        // Fatal, because at() on the next line would throw for an unknown name.
        ASSERT_EQ(ids.count(name), 1u) << "no such id in the header";
        int id = ids.at(name);
        seen.push_back(id);
        char loaded[1024] = {};
        LoadStringA(module, UINT(id), loaded, sizeof loaded);
        EXPECT_EQ(std::string(loaded), text);
        // AskUser formats a message with one argument: one "%s" at most, and
        // no other directive that would read past it.
        size_t directives = 0;
        // The step of 2 passes over the whole directive, so "%%" is looked at once and fails the
        // comparison: a message cannot hold a literal percent sign.
        for (size_t p = text.find('%'); p != std::string::npos; p = text.find('%', p + 2)) {
            EXPECT_EQ(text.compare(p, 2, "%s"), 0) << "at " << p;
            ++directives;
        }
        EXPECT_LE(directives, 1u);
    }
    std::sort(seen.begin(), seen.end());
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], IDS_SETTINGS_FILTER + int(i)) << "the ids run on";
    char text[16] = "unchanged";
    // Strings are stored in blocks of 16 ids, so a neighbouring id can fall into an existing
    // block. Its entry is then empty and the call still returns 0.
    EXPECT_EQ(LoadStringA(module, IDS_SETTINGS_FILTER - 1, text, sizeof text), 0);
    EXPECT_EQ(LoadStringA(module, IDS_FILTER_CREATED + 1, text, sizeof text), 0);
}

// The open and save dialogs take the filter message with "!" for each of the
// zeros between and after its description and pattern pairs.
TEST_F(ModuleResources, SettingsFilterMessageIsPairsOfDescriptionAndPattern) {
    char text[256] = {};
    ASSERT_GT(LoadStringA(module, IDS_SETTINGS_FILTER, text, sizeof text), 0);
    std::string filter = text;
    ASSERT_FALSE(filter.empty());
    EXPECT_EQ(filter.back(), '!');
    std::vector<std::string> parts;
    // Each part runs up to its "!", so a text ending in "!" leaves no remainder: "A!*.a!B!*.b!"
    // gives four parts. Two marks in a row would give an empty part, which is refused below.
    for (size_t from = 0, bang; (bang = filter.find('!', from)) != std::string::npos; from = bang + 1)
        parts.push_back(filter.substr(from, bang - from));
    ASSERT_EQ(parts.size() % 2, 0u) << filter;
    for (size_t i = 0; i < parts.size(); ++i) EXPECT_FALSE(parts[i].empty()) << i;
    EXPECT_EQ(parts[1], "*.ksf") << "the settings files come first";
}

// Moves the caller's pointer past the terminating zero, so that consecutive calls walk consecutive
// fields. The text must be terminated within the data.
std::u16string ReadWide(const uint8_t*& p) {
    std::u16string text;
    for (; U16(p); p += 2) text += char16_t(U16(p));
    p += 2;
    return text;
}

const uint8_t* AlignTo4(const uint8_t* base, const uint8_t* p) {
    // Rounds the offset from the template's start, not the address, so the result does not depend
    // on where the copy lies in memory. Offset 30 becomes 33 & ~3 = 32, while 32 stays as it is.
    return base + ((p - base + 3) & ~3);
}

// Dialog 103: no caption, Helv 8, 180 x 90, three centred empty statics.
TEST_F(ModuleResources, AboutDialogTemplate) {
    Bytes dialog = Resource(RT_DIALOG, IDD_ABOUT);
    ASSERT_GE(dialog.size(), 18u);
    const uint8_t* base = dialog.data();
    const uint8_t* p = base;
    // The bits are WS_POPUP, DS_MODALFRAME (0x80) and DS_SETFONT (0x40). The last one is the
    // reason a point size and a font name follow the caption.
    EXPECT_EQ(U32(p), 0x800000C0u) << "style";
    EXPECT_EQ(U32(p + 4), 0u) << "extended style";
    ASSERT_EQ(U16(p + 8), 3) << "controls";
    EXPECT_EQ(int16_t(U16(p + 14)), 180);
    EXPECT_EQ(int16_t(U16(p + 16)), 90);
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
        // Control records start on 4-byte boundaries, but the strings before them can end on any
        // even offset.
        p = AlignTo4(base, p);
        ASSERT_LE(p + 24, base + dialog.size());
        // WS_CHILD, WS_VISIBLE, WS_GROUP and SS_CENTER together.
        EXPECT_EQ(U32(p), 0x50020001u) << "style";
        EXPECT_EQ(U32(p + 4), 0u);
        EXPECT_EQ(int16_t(U16(p + 8)), item.x);
        EXPECT_EQ(int16_t(U16(p + 10)), item.y);
        EXPECT_EQ(int16_t(U16(p + 12)), item.cx);
        EXPECT_EQ(int16_t(U16(p + 14)), item.cy);
        EXPECT_EQ(U16(p + 16), item.id);
        p += 18;
        // The class is stored either as 0xFFFF and a number or as a name. Both forms describe the
        // same control, so both are accepted.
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
    // A 6-byte header and one entry of 14 bytes, so the entry's fields start at offset 6.
    ASSERT_EQ(group.size(), 6u + 14u) << "one image";
    EXPECT_EQ(U16(&group[2]), 1) << "an icon";
    EXPECT_EQ(group[6], 32);
    EXPECT_EQ(group[7], 32);
    EXPECT_EQ(group[8], 16) << "colours";
    EXPECT_EQ(U16(&group[12]), 4) << "bits per pixel";
    // The entry's last word, at 6 + 12 = 18, is the id of the RT_ICON resource that holds the
    // picture itself.
    Bytes image = Resource(RT_ICON, U16(&group[18]));
    // A 40-byte header, 16 palette entries of 4 bytes, 32 rows of 16 bytes of colour and 32 rows
    // of 4 bytes of mask: 744 bytes.
    ASSERT_EQ(image.size(), 40u + 64 + 32 * 16 + 32 * 4);
    EXPECT_EQ(int32_t(U32(&image[4])), 32);
    // The stored height counts the colour rows and the mask rows, so it is twice the picture's 32.
    EXPECT_EQ(int32_t(U32(&image[8])), 64);
    const uint8_t* palette = &image[40];
    const uint8_t* colour = palette + 64;
    const uint8_t* mask = colour + 32 * 16;
    // Rows are stored bottom up, two pixels to a byte with the left one in the high half. Pixel
    // (7, 7) is the low half of byte 24 * 16 + 3 = 387.
    auto pixel = [&](int x, int y) { return (colour[(31 - y) * 16 + x / 2] >> (x % 2 ? 0 : 4)) & 15; };
    // One bit per pixel with the leftmost in the highest bit; a set bit lets the background
    // through.
    auto clear = [&](int x, int y) { return (mask[(31 - y) * 4 + x / 8] >> (7 - x % 8)) & 1; };
    int yellow = 0, black = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            if (x >= 16 || y >= 16) {
                EXPECT_EQ(clear(x, y), 1) << x << "," << y << " lies outside the mark and must be transparent";
                continue;
            }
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

// Looks no further than the field itself, so a text that fills its field without a zero is
// noticed.
bool Terminated(const char* field, size_t size) { return std::memchr(field, 0, size) != nullptr; }

TEST_F(ModuleResources, ParameterRecordOfAFilterWithTheEditor) {
    Bytes data = Resource("PARM", IDR_PARM);
    ASSERT_EQ(data.size(), size_t(kParmRecordSize));
    ParmRecord record;
    std::memcpy(&record, data.data(), sizeof record);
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
    const uint32_t offsets[] = {10, 30, 82, 134, 154, 174, 194, 214, 242};
    const uint32_t lengths[] = {4, 36, 36, 4, 4, 4, 4, 12, 28};
    uint32_t at = 10;
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(::testing::Message() << "property " << i + 1);
        ASSERT_EQ(at, offsets[i]);
        EXPECT_EQ(std::memcmp(&list[at], "KQVZ", 4), 0) << "vendor code";
        EXPECT_EQ(U32(&list[at + 8]), 0u) << "property id";
        EXPECT_EQ(U32(&list[at + 12]), lengths[i]);
        // A property is 16 bytes of header and its data, so the stored lengths lead to the next
        // offset: 10 + 16 + 4 = 30, then 30 + 16 + 36 = 82.
        at += 16 + U32(&list[at + 12]);
    }
    EXPECT_EQ(at, 286u);
    // The key stands 4 bytes into its property, 30 + 4 = 34, with its characters reversed: "name"
    // reads "eman".
    EXPECT_EQ(std::memcmp(&list[34], "eman", 4), 0);
    EXPECT_EQ(std::memcmp(&list[86], "gtac", 4), 0);
    // The width, as the PE header's machine field gives it (four-character codes stand reversed).
    EXPECT_EQ(std::memcmp(&list[158], "hcra", 4), 0);
    EXPECT_EQ(std::memcmp(&list[170], kWide ? "4668" : "683i", 4), 0) << "arch: 8664 or i386";
    Bytes record = Resource("PARM", IDR_PARM);
    ASSERT_EQ(record.size(), size_t(kParmRecordSize));
    const char* title = reinterpret_cast<const char*>(&record[offsetof(ParmRecord, title)]);
    const char* category = reinterpret_cast<const char*>(&record[offsetof(ParmRecord, category)]);
    // The data of the name property starts at 30 + 16 = 46 with a length byte, and the text
    // follows at 47. The next check also needs a zero behind the text.
    EXPECT_EQ(list[46], std::strlen(title));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&list[47])), title);
    EXPECT_EQ(list[98], std::strlen(category));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&list[99])), category);
    EXPECT_EQ(std::memcmp(&list[214 + 16], "ENTRYPOINT1\0", 12), 0);
}

// Where the resource directory of the file puts the data of resource
// type/id (its first language): file offset and size, or npos.
std::pair<size_t, size_t> ResourceDataInFile(const PeView& view, const char* type, int id) {
    // The tree has three levels, type, id and language, and its inner offsets count from this
    // root. Only the final data address is relative to the image and goes through At.
    const uint8_t* root = view.At(view.Directory(2));
    if (!root) return {std::string::npos, 0};
    auto entries = [&](const uint8_t* directory) {
        std::vector<std::pair<uint32_t, uint32_t>> list;  // name or id, target
        // The directory counts named and numbered entries separately; both kinds follow its
        // 16-byte header in one run of 8-byte entries.
        int count = U16(directory + 12) + U16(directory + 14);
        for (int i = 0; i < count; ++i) list.emplace_back(U32(directory + 16 + 8 * i), U32(directory + 20 + 8 * i));
        return list;
    };
    auto nameIs = [&](uint32_t field, const char* name) {
        // A set top bit means that the rest is the offset of a counted UTF-16 name; without it the
        // field is a plain number.
        if (!(field & 0x80000000u)) return false;
        const uint8_t* counted = root + (field & 0x7FFFFFFFu);
        size_t length = U16(counted);
        if (length != std::strlen(name)) return false;
        for (size_t i = 0; i < length; ++i)
            if (U16(counted + 2 + 2 * i) != uint8_t(name[i])) return false;
        return true;
    };
    for (auto [typeKey, typeTarget] : entries(root)) {
        if (!nameIs(typeKey, type)) continue;
        for (auto [idKey, idTarget] : entries(root + (typeTarget & 0x7FFFFFFFu))) {
            if (idKey != uint32_t(id)) continue;
            auto languages = entries(root + (idTarget & 0x7FFFFFFFu));
            if (languages.empty()) break;
            // The target of a language entry is a data entry and not another directory, so it
            // carries no top bit to mask off. Its first field is the address, the second the size.
            const uint8_t* data = root + languages[0].second;
            const uint8_t* bytes = view.At(U32(data));
            if (!bytes) break;
            return {size_t(bytes - view.file->data()), U32(data + 4)};
        }
    }
    return {std::string::npos, 0};
}

size_t Find(const Bytes& file, const Bytes& what, size_t from = 0) {
    auto at = std::search(file.begin() + from, file.end(), what.begin(), what.end());
    return at == file.end() ? std::string::npos : size_t(at - file.begin());
}

// The maker's own search (FindFilterPlaces) over the whole file, held
// against where the resource directory says the list and the record lie.
TEST_F(ModuleResources, TheRecordFollowsThePropertyListAndTheMakersSearchesFindThem) {
    Bytes file = ReadModuleFile();
    PeView view;
    ASSERT_TRUE(view.Open(file));
    auto [listAt, listSize] = ResourceDataInFile(view, "PIPL", IDR_PIPL);
    auto [recordAt, recordSize] = ResourceDataInFile(view, "PARM", IDR_PARM);
    ASSERT_NE(listAt, std::string::npos);
    ASSERT_NE(recordAt, std::string::npos);
    ASSERT_EQ(listSize, 286u);
    ASSERT_EQ(recordSize, size_t(kParmRecordSize));
    Bytes list = Resource("PIPL", IDR_PIPL), record = Resource("PARM", IDR_PARM);
    EXPECT_TRUE(std::equal(list.begin(), list.end(), file.begin() + listAt)) << "the directory and the loader agree";
    EXPECT_TRUE(std::equal(record.begin(), record.end(), file.begin() + recordAt));
    // The list's 286 bytes are padded to the next multiple of 4, which is 288.
    EXPECT_EQ(recordAt, listAt + 288) << "the record is not right behind the list and its padding";
    EXPECT_EQ(file[listAt + 286], 0);
    EXPECT_EQ(file[listAt + 287], 0);
    // Starting one byte behind the known place makes any hit a second copy.
    EXPECT_EQ(Find(file, list, listAt + 1), std::string::npos) << "the list stands twice in the file";

    FilterPlaces places{};
    ASSERT_EQ(FindFilterPlaces(file.data(), file.size(), &places), PatchDone);
    EXPECT_EQ(places.name, listAt + 34) << "the name key of the list";
    EXPECT_EQ(places.category, listAt + 86) << "the catg key of the list";
    EXPECT_EQ(places.record, recordAt);
}

}  // namespace
