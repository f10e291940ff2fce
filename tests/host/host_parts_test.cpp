// The host's parts in process: the filter maker's searches and patch, the
// property list reader, delivery of requested areas with subsampling and
// edge modes, write-back, drawing a pixel buffer into a real device context,
// and image files.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/filter_patch.h"
#include "records/parm_record.h"
#include "host/session/area_delivery.h"
#include "host/file_io.h"
#include "host/images/image_file.h"
#include "host/session/pixel_drawing.h"
#include "host/session/property_list.h"
#include "tests/support/held_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Stores the low byte first and one byte at a time, so any position works, odd ones included:
// 0x11223344 becomes 44 33 22 11. All four bytes must already exist in the buffer.
void PutU32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

void AppendU32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A property is a 16-byte header of vendor code, key, zero and data length, followed by the data
// with no padding. The fixed offsets in the tests below rest on this layout.
void AppendProperty(Bytes& b, uint32_t key, const Bytes& data) {
    AppendU32(b, kVendorCode);
    AppendU32(b, key);
    AppendU32(b, 0);
    AppendU32(b, uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
}

// The area holds a length byte, the text and a zero, so the text may have at most kTextAreaSize -
// 2 characters; a longer one would be written past the area.
Bytes TextArea(const std::string& text) {
    Bytes area(kTextAreaSize, 0xEE);  // unused bytes keep what the template held
    area[0] = uint8_t(text.size());
    std::memcpy(area.data() + 1, text.data(), text.size());
    area[1 + text.size()] = 0;
    return area;
}

// The 286-byte property list of nine properties with name and catg second
// and third, as a module carries it.
Bytes PropertyList(const std::string& title, const std::string& category) {
    // Ten header bytes, with the property count at byte 6. The first property takes bytes 10 to
    // 29, name starts at 30 with its key at 34, and catg starts at 82 with its key at 86. The
    // tests spoil the list at these offsets.
    Bytes list = {1, 0, 0, 0, 0, 0, 9, 0, 0, 0};
    AppendProperty(list, 0x6B696E64, Bytes(4, 1));
    AppendProperty(list, kNameKey, TextArea(title));
    AppendProperty(list, kCategoryKey, TextArea(category));
    for (int i = 0; i < 4; ++i) AppendProperty(list, 0x68737430 + i, Bytes(4, 2));
    // Eleven characters and the zero that ends them.
    Bytes entry(12, 0);
    std::memcpy(entry.data(), "ENTRYPOINT1", 11);
    AppendProperty(list, 0x656E7472, entry);
    AppendProperty(list, 0x68737439, Bytes(28, 3));
    return list;
}

// The 0x5C fill gives the fields not set here a recognisable content that is not zero, so a patch
// that left part of the old record in place would show in the comparison.
ParmRecord StoredRecord() {
    ParmRecord r;
    std::memset(&r, 0x5C, sizeof r);
    r.recordSize = kParmRecordSize;
    r.isStandalone = 0;
    r.hasDialog = 0;
    std::strcpy(r.title, "Stored");
    std::strcpy(r.category, "Stored Category");
    return r;
}

struct ModuleBytes {
    Bytes file;
    size_t list;    // where the property list starts
    size_t record;  // where the record starts
};

// A module-like file: code that holds the name key without the vendor code,
// a resource directory that holds 8296, the property list at an odd
// position, two bytes of padding, the record, then trailing bytes.
ModuleBytes MakeModule(size_t listAt = 1001, size_t trailing = 64) {
    // With the default position the list starts at 1001 and the record at 1001 + 286 + 2 = 1289. A
    // caller's listAt must be at least 304, because the false size entry takes bytes 300 to 303.
    ModuleBytes m;
    m.file.assign(listAt, 0x90);
    // A search that ignored the vendor code would stop here instead of at the real name property.
    PutU32(m.file, 17, kNameKey);              // the constant in code
    // A record search starting at the front of the file would take this value for the record's
    // first field.
    PutU32(m.file, 300, uint32_t(kParmRecordSize));  // the resource directory's size entry
    Bytes list = PropertyList("Stored", "Stored Category");
    EXPECT_EQ(list.size(), 286u);
    m.list = m.file.size();
    m.file.insert(m.file.end(), list.begin(), list.end());
    m.file.push_back(0);
    m.file.push_back(0);
    m.record = m.file.size();
    ParmRecord r = StoredRecord();
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&r);
    m.file.insert(m.file.end(), raw, raw + sizeof r);
    m.file.insert(m.file.end(), trailing, 0x77);
    return m;
}

// Takes the position of a property's key, as FilterPlaces holds it, and goes by the length byte.
// The terminator is not looked at, so the tests check it separately.
std::string AreaText(const Bytes& file, size_t key) {
    const uint8_t* area = file.data() + key + kTextAreaOffset;
    return std::string(reinterpret_cast<const char*>(area + 1), area[0]);
}

TEST(FindTag, MatchesAtAnyByteAlignment) {
    // Eight successive positions cover every alignment to 2, 4 and 8 bytes, so a search that
    // stepped by more than one byte would miss some of them.
    for (size_t at = 0; at < 8; ++at) {
        Bytes b(32, 0);
        PutU32(b, 8 + at, 0x11223344);
        EXPECT_EQ(FindTag(b.data(), 0, 0x11223344, b.size(), false), 8 + at) << "offset " << at;
    }
}

TEST(FindTag, VendorCheckSkipsKeysWithoutTheVendorCode) {
    Bytes b(64, 0);
    PutU32(b, 2, kNameKey);          // p - 4 would lie before the file
    PutU32(b, 10, kNameKey);         // no vendor code before it
    // The vendor code at 33 ends where the key at 37 begins. Of the three keys only this one
    // counts when the vendor check is on; without the check the key at 2 is found first.
    PutU32(b, 33, kVendorCode);
    PutU32(b, 37, kNameKey);
    EXPECT_EQ(FindTag(b.data(), 0, kNameKey, b.size(), false), 2u);
    EXPECT_EQ(FindTag(b.data(), 0, kNameKey, b.size(), true), 37u);
    Bytes front(8, 0);
    PutU32(front, 0, kVendorCode);
    PutU32(front, 4, kNameKey);
    EXPECT_EQ(FindTag(front.data(), 0, kNameKey, front.size(), true), 4u);
    // The start position limits where the key may lie, not the vendor code: the code at 0 is still
    // accepted although the search begins at 1.
    EXPECT_EQ(FindTag(front.data(), 1, kNameKey, front.size(), true), 4u);
}

TEST(FindTag, OnlyWholeValuesBeforeTheEnd) {
    Bytes b(20, 0);
    PutU32(b, 16, 0xAABBCCDD);
    EXPECT_EQ(FindTag(b.data(), 0, 0xAABBCCDD, 20, false), 16u);  // its last byte is the file's last
    // With the end at 19 only three bytes of the value at 16 remain, and a partial match does not
    // count.
    EXPECT_EQ(FindTag(b.data(), 0, 0xAABBCCDD, 19, false), kTagNone);
    EXPECT_EQ(FindTag(b.data(), 17, 0xAABBCCDD, 20, false), kTagNone);
    EXPECT_EQ(FindTag(b.data(), 30, 0xAABBCCDD, 20, false), kTagNone);
    // The end is smaller than one value. An unsigned end - 4 would wrap round to a huge limit
    // here, so this case needs its own guard in the search.
    EXPECT_EQ(FindTag(b.data(), 0, 0xAABBCCDD, 3, false), kTagNone);
}

TEST(FilterPatch, FindsThePlacesOfTheModuleLayout) {
    ModuleBytes m = MakeModule();
    FilterPlaces places;
    ASSERT_EQ(FindFilterPlaces(m.file.data(), m.file.size(), &places), PatchDone);
    // The places are positions of keys, not of properties: 10 bytes of header, 20 of the first
    // property and 4 of vendor code give 34.
    EXPECT_EQ(places.name, m.list + 34);
    // From one key to the next: 8 bytes for the zero and the length after the 4 of the key, 36 of
    // text area, and 4 of the next vendor code make 52.
    EXPECT_EQ(places.category, places.name + 52);
    EXPECT_EQ(places.record, m.record);
    EXPECT_EQ(m.record, m.list + 288);
}

TEST(FilterPatch, WritesTitleCategoryAndRecord) {
    struct Case {
        // The title a user sees gets "..." when the record has a dialog, while the title inside
        // the record stays as given; shownTitle is what the name area must hold.
        const char* title;
        const char* category;
        int32_t hasDialog;
        const char* shownTitle;
    };
    const Case cases[] = {
        {"Swirl", "Distort", 1, "Swirl..."},
        {"Swirl", "Distort", 0, "Swirl"},
        {"T234567890123456789012345678901", "C2345678901234567890123456789012", 1,
         "T234567890123456789012345678901..."},  // 31 + "..." fills the area; 32-character category
        {"", "", 0, ""},
    };
    for (const Case& c : cases) {
        ModuleBytes m = MakeModule();
        // The copy is what lets the loop at the end prove that bytes outside the three written
        // places are unchanged.
        Bytes before = m.file;
        ParmRecord p = StoredRecord();
        p.isStandalone = 1;
        p.hasDialog = c.hasDialog;
        p.sliderValue[3] = 201;
        std::strcpy(p.title, c.title);
        std::strcpy(p.category, c.category);
        std::strcpy(p.formula[0], "x ^ y");
        FilterPlaces places;
        ASSERT_EQ(PatchFilter(m.file.data(), m.file.size(), p, &places), PatchDone) << c.title;
        EXPECT_EQ(AreaText(m.file, places.name), c.shownTitle);
        EXPECT_EQ(AreaText(m.file, places.category), c.category);
        // The index of the terminator, one length byte and the text behind the area's start. For
        // "Swirl..." that is 1 + 8 = 9 bytes into the area.
        size_t titleEnd = places.name + kTextAreaOffset + 1 + std::strlen(c.shownTitle);
        EXPECT_EQ(m.file[titleEnd], 0);
        size_t categoryEnd = places.category + kTextAreaOffset + 1 + std::strlen(c.category);
        EXPECT_EQ(m.file[categoryEnd], 0);
        // The record is compared whole, so the fields this case leaves at the 0x5C fill must
        // arrive as well.
        EXPECT_EQ(0, std::memcmp(m.file.data() + places.record, &p, sizeof p));
        // Nothing outside the written bytes changed: the unused area bytes and the other properties.
        for (size_t i = 0; i < m.file.size(); ++i) {
            // The range runs from the length byte up to and including the terminator. The area's
            // bytes after that must keep their 0xEE fill.
            bool inTitle = i >= places.name + kTextAreaOffset && i <= titleEnd;
            bool inCategory = i >= places.category + kTextAreaOffset && i <= categoryEnd;
            bool inRecord = i >= places.record && i < places.record + sizeof p;
            if (!inTitle && !inCategory && !inRecord) {
                ASSERT_EQ(m.file[i], before[i]) << c.title << " at " << i;
            }
        }
    }
}

TEST(FilterPatch, LongTextsAreCutToTheirArea) {
    ModuleBytes m = MakeModule();
    Bytes before = m.file;
    ParmRecord p = StoredRecord();
    p.hasDialog = 1;
    // Both texts are far longer than the 34 characters an area can hold beside its length byte and
    // terminator.
    std::memset(p.title, 'T', 200);
    p.title[200] = 0;
    std::memset(p.category, 'C', 100);
    p.category[100] = 0;
    FilterPlaces places;
    ASSERT_EQ(PatchFilter(m.file.data(), m.file.size(), p, &places), PatchDone);
    EXPECT_EQ(m.file[places.name + kTextAreaOffset], kMaxAreaText);
    // The cut leaves room for the dots: 31 characters and "..." make 34. The category gets no dots
    // and may use all 34 itself.
    EXPECT_EQ(AreaText(m.file, places.name), std::string(31, 'T') + "...");
    EXPECT_EQ(AreaText(m.file, places.category), std::string(kMaxAreaText, 'C'));
    // The header of the property behind each area is intact.
    for (size_t key : {places.name, places.category}) {
        // This is where the next property starts, and its first 8 bytes are vendor code and key. A
        // text written one byte too far would damage them, and the list could no longer be read.
        size_t next = key + kTextAreaOffset + kTextAreaSize;
        EXPECT_EQ(0, std::memcmp(m.file.data() + next, before.data() + next, 8));
    }
}

TEST(FilterPatch, FailuresLeaveTheBytesAsTheyWere) {
    struct Case {
        const char* what;
        PatchStatus expected;
        // A plain function pointer is enough because none of the lambdas captures anything. Each
        // one damages a fresh module, so the cases do not affect one another.
        void (*spoil)(ModuleBytes&);
    };
    // Offsets count from the list: 30 is the vendor code of name and 86 the key of catg. A text
    // area ends 48 bytes behind its key, so cuts at 40 and 30 bytes fall inside it. The record
    // cases differ by one byte: a record ending exactly at the file's end is accepted, one byte
    // less is not. Cutting inside the name area also removes catg, yet the expected status is the
    // one for the area, so that check has to come first.
    const Case cases[] = {
        {"no vendor code before name", PatchNoName,
         [](ModuleBytes& m) { PutU32(m.file, m.list + 30, 0); }},
        {"no catg", PatchNoCategory, [](ModuleBytes& m) { PutU32(m.file, m.list + 86, 0x12345678); }},
        {"no record", PatchNoRecord, [](ModuleBytes& m) { PutU32(m.file, m.record, 8297); }},
        {"record cut short", PatchRecordTooLong,
         [](ModuleBytes& m) { m.file.resize(m.record + kParmRecordSize - 1); }},
        {"record ends at the file's end", PatchDone, [](ModuleBytes& m) { m.file.resize(m.record + kParmRecordSize); }},
        {"name area past the end", PatchAreaTooShort, [](ModuleBytes& m) { m.file.resize(m.list + 34 + 40); }},
        {"catg area past the end", PatchAreaTooShort, [](ModuleBytes& m) { m.file.resize(m.list + 86 + 30); }},
    };
    for (const Case& c : cases) {
        ModuleBytes m = MakeModule();
        c.spoil(m);
        Bytes before = m.file;
        ParmRecord p = StoredRecord();
        std::strcpy(p.title, "New");
        std::strcpy(p.category, "Other");
        p.isStandalone = 1;
        FilterPlaces places;
        EXPECT_EQ(PatchFilter(m.file.data(), m.file.size(), p, &places), c.expected) << c.what;
        if (c.expected != PatchDone) {
            // The whole file must be unchanged, so a patch may write nothing until all places are
            // found and checked. Writing the title first and then failing on the record would be
            // caught here.
            EXPECT_TRUE(m.file == before) << c.what;
        }
        FilterPlaces found;
        // The search alone, run on the unpatched copy, must give the same status as the patch.
        EXPECT_EQ(FindFilterPlaces(before.data(), before.size(), &found), c.expected) << c.what;
    }
}

TEST(FilterPatch, RecordSearchStartsBehindTheCategory) {
    // 8296 inside the catg area before c + 45 is not the record; at c + 45 it would be.
    ModuleBytes m = MakeModule();
    size_t c = m.list + 86;
    // This overwrites part of the category text, which does no harm because the search goes by
    // keys and sizes and not by the text.
    PutU32(m.file, c + 20, uint32_t(kParmRecordSize));
    FilterPlaces places;
    ASSERT_EQ(FindFilterPlaces(m.file.data(), m.file.size(), &places), PatchDone);
    EXPECT_EQ(places.record, m.record);
    PutU32(m.file, c + 45, uint32_t(kParmRecordSize));
    ASSERT_EQ(FindFilterPlaces(m.file.data(), m.file.size(), &places), PatchDone);
    // Both matches are present now and the earlier one wins. With the default module c + 45 is
    // 1132, and a record of 8296 bytes from there still ends inside the file, so the length check
    // does not reject it.
    EXPECT_EQ(places.record, c + 45);
}

TEST(PropertyList, ReadsTitleAndCategory) {
    Bytes list = PropertyList("Swirl...", "Distort");
    MenuEntry entry;
    ASSERT_EQ(ReadPropertyList(list.data(), list.size(), &entry), ListOk);
    EXPECT_STREQ(entry.title, "Swirl...");
    EXPECT_STREQ(entry.category, "Distort");
}

TEST(PropertyList, EveryCutListIsRefused) {
    Bytes list = PropertyList("Swirl", "Distort");
    // Covers each length from 0 to one byte short of the whole. Title and category are complete
    // after 134 bytes, so the reader has to walk all nine properties and may not stop once it has
    // both texts.
    for (size_t size = 0; size < list.size(); ++size) {
        Bytes cut(list.begin(), list.begin() + size);
        MenuEntry entry;
        EXPECT_NE(ReadPropertyList(cut.data(), cut.size(), &entry), ListOk) << size;
    }
}

TEST(PropertyList, BrokenListsSayWhy) {
    struct Case {
        const char* what;
        ListStatus expected;
        void (*spoil)(Bytes&);
    };
    // The name property starts at 30 and catg at 82; within a property the key is at 4, the length
    // at 12 and the data at 16. A title length of 36 is just too much, since the 36-byte area has
    // 35 bytes left after the length byte. A count of 10 sends the reader to a tenth property
    // where the list has already ended.
    const Case cases[] = {
        {"header", ListBadHeader, [](Bytes& b) { b[0] = 2; }},
        {"count too high", ListTooShort, [](Bytes& b) { b[6] = 10; }},
        {"length past the end", ListBadProperty, [](Bytes& b) { PutU32(b, 30 + 12, 1000); }},
        {"title length past its data", ListBadText, [](Bytes& b) { b[30 + 16] = 36; }},
        {"no catg", ListNoCategory, [](Bytes& b) { PutU32(b, 82 + 4, 0x61626364); }},
        {"catg of another vendor", ListNoCategory, [](Bytes& b) { PutU32(b, 82, 0x41424344); }},
        {"no name", ListNoName, [](Bytes& b) { PutU32(b, 30 + 4, 0x61626364); }},
    };
    for (const Case& c : cases) {
        Bytes list = PropertyList("Swirl", "Distort");
        c.spoil(list);
        MenuEntry entry;
        EXPECT_EQ(ReadPropertyList(list.data(), list.size(), &entry), c.expected) << c.what;
    }
}

TEST(PropertyList, StandaloneFlagFromTheRecord) {
    ParmRecord r = StoredRecord();
    // Starts as the opposite of the expected answer, so a reader that left the flag alone would
    // fail.
    bool standalone = true;
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&r);
    ASSERT_TRUE(ReadStandaloneFlag(raw, sizeof r, &standalone));
    EXPECT_FALSE(standalone);
    // Any value other than zero means standalone, not just 1. raw points at r itself, so the
    // change is seen without another copy.
    r.isStandalone = 7;
    ASSERT_TRUE(ReadStandaloneFlag(raw, sizeof r, &standalone));
    EXPECT_TRUE(standalone);
    EXPECT_FALSE(ReadStandaloneFlag(raw, sizeof r - 1, &standalone));
    // The right number of bytes is not enough: the size stored in the record must match as well.
    r.recordSize = 8000;
    EXPECT_FALSE(ReadStandaloneFlag(raw, sizeof r, &standalone));
}

// An image whose every byte tells its position: plane p of (x, y).
struct TestImage {
    int32_t width, height, planes;
    Bytes pixels;
    uint8_t At(int32_t x, int32_t y, int32_t p) const { return pixels[(size_t(y) * width + x) * planes + p]; }
    // The source only points at the pixels, so the image has to outlive it. The rectangle stays
    // empty here; it is the mask test that describes a selection by it, with no pixels at all.
    PixelSource Source() const { return PixelSource{pixels.data(), width, height, planes, HostRect{0, 0, 0, 0}}; }
};

// Each byte is x * 7 + y * 31 + p * 60, kept to 8 bits, so a swapped axis, a shifted row or a
// wrong plane changes the values. Plane 1 of (2, 1) is 14 + 31 + 60 = 105.
TestImage MakeImage(int32_t width, int32_t height, int32_t planes) {
    TestImage image{width, height, planes, Bytes(size_t(width) * height * planes)};
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t p = 0; p < planes; ++p)
                image.pixels[(size_t(y) * width + x) * planes + p] = uint8_t(x * 7 + y * 31 + p * 60);
    return image;
}

// Coordinates count from the corner of the delivered area and p from the first delivered plane, so
// with planes 1 to 3 delivered, p 0 is plane 1 of the image.
uint8_t Delivered(const AreaBuffer& b, int32_t x, int32_t y, int32_t p) {
    return b.bytes[size_t(y) * b.stride + size_t(x) * (b.last - b.first + 1) + p];
}

TEST(DeliverArea, FullRateCopiesTheAreaAtAPaddedStride) {
    TestImage image = MakeImage(13, 9, 4);
    AreaBuffer b{};
    // Rectangles are written top, left, bottom, right: rows 2 to 7 and columns 3 to 10, that is 8
    // wide and 6 high. Planes 1 to 3 of four are asked for, so an offset left out in any direction
    // shows.
    HostRect area{2, 3, 8, 11};
    ASSERT_EQ(DeliverArea(image.Source(), area, 1, 3, LongToFixed(1), 0, kPaddingByte, &b), DeliverOk);
    EXPECT_EQ(b.rowBytes, 8 * 3);
    EXPECT_GT(b.stride, b.rowBytes);
    for (int32_t y = 0; y < 6; ++y) {
        for (int32_t x = 0; x < 8; ++x)
            for (int32_t p = 0; p < 3; ++p) ASSERT_EQ(Delivered(b, x, y, p), image.At(x + 3, y + 2, p + 1));
        for (int32_t i = b.rowBytes; i < b.stride; ++i) ASSERT_EQ(b.bytes[y * b.stride + i], kPaddingByte);
    }
    EXPECT_TRUE(PaddingIntact(b));
    // The first padding byte of the third row, the one a filter hits when it writes a single byte
    // past its row.
    b.bytes[2 * b.stride + b.rowBytes] = 0;
    EXPECT_FALSE(PaddingIntact(b));
    FreeAreaBuffer(&b);
}

TEST(DeliverArea, SubsamplingAveragesEachBlock) {
    TestImage image = MakeImage(40, 30, 3);
    struct Case {
        int32_t factor;
        HostRect area;
    };
    // The areas are in reduced pixels and chosen to stay inside the 40 x 30 image once multiplied:
    // {1, 2, 9, 13} at factor 3 ends at row 27 and column 39. Edge handling therefore plays no
    // part here.
    const Case cases[] = {{2, {0, 0, 15, 20}}, {3, {1, 2, 9, 13}}, {4, {0, 0, 7, 10}}, {8, {0, 0, 3, 5}}};
    for (const Case& c : cases) {
        AreaBuffer b{};
        ASSERT_EQ(DeliverArea(image.Source(), c.area, 0, 2, LongToFixed(c.factor), 0, 0, &b), DeliverOk);
        // Up to factor 4 each pixel of the block is sampled; beyond that 4 samples per axis stand
        // for it, so at factor 8 a delivered pixel costs 16 reads and not 64.
        int32_t n = c.factor < 4 ? c.factor : 4;
        for (int32_t y = 0; y < RectHeight(&c.area); ++y)
            for (int32_t x = 0; x < RectWidth(&c.area); ++x)
                for (int32_t p = 0; p < 3; ++p) {
                    // n evenly spread samples per axis inside the factor x factor block
                    uint32_t sum = 0;
                    for (int32_t j = 0; j < n; ++j)
                        for (int32_t i = 0; i < n; ++i) {
                            // Takes the middle of each of n equal parts, rounded down. Factor 8
                            // with n 4 gives offsets 1, 3, 5 and 7; factor 3 with n 3 gives 0, 1
                            // and 2.
                            int32_t sx = (c.area.left + x) * c.factor + c.factor * (2 * i + 1) / (2 * n);
                            int32_t sy = (c.area.top + y) * c.factor + c.factor * (2 * j + 1) / (2 * n);
                            sum += image.At(sx, sy, p);
                        }
                    // Adding half the divisor rounds to the nearest value: four samples with the
                    // sum 10 give (10 + 2) / 4 = 3, where plain division would give 2.
                    ASSERT_EQ(Delivered(b, x, y, p), (sum + n * n / 2) / (n * n))
                        << "factor " << c.factor << " at " << x << "," << y;
                }
        FreeAreaBuffer(&b);
    }
}

TEST(DeliverArea, EdgeModesFillWhatLiesOutsideTheImage) {
    TestImage image = MakeImage(6, 5, 3);
    // Rows -2 to 6 and columns -3 to 8 around an image of 5 rows and 6 columns, so the area sticks
    // out on all four sides and at the corners.
    HostRect area{-2, -3, 7, 9};
    AreaBuffer repeat{}, zero{};
    ASSERT_EQ(DeliverArea(image.Source(), area, 0, 2, LongToFixed(1), kEdgeRepeat, 0, &repeat), DeliverOk);
    // With -3, the mode the filter module leaves set after its preview, bytes outside the image
    // come out as 0.
    ASSERT_EQ(DeliverArea(image.Source(), area, 0, 2, LongToFixed(1), -3, 0, &zero), DeliverOk);
    for (int32_t y = area.top; y < area.bottom; ++y)
        for (int32_t x = area.left; x < area.right; ++x) {
            bool inside = x >= 0 && x < 6 && y >= 0 && y < 5;
            // Repeating the edge means clamping each axis by itself: (8, -2) takes its value from
            // the corner pixel (5, 0).
            int32_t cx = x < 0 ? 0 : x > 5 ? 5 : x;
            int32_t cy = y < 0 ? 0 : y > 4 ? 4 : y;
            for (int32_t p = 0; p < 3; ++p) {
                ASSERT_EQ(Delivered(repeat, x - area.left, y - area.top, p), image.At(cx, cy, p)) << x << "," << y;
                ASSERT_EQ(Delivered(zero, x - area.left, y - area.top, p), inside ? image.At(x, y, p) : 0);
            }
        }
    FreeAreaBuffer(&repeat);
    FreeAreaBuffer(&zero);
}

TEST(DeliverArea, RequestsOutsideWhatTheHostHasAreRefused) {
    TestImage image = MakeImage(8, 8, 3);
    struct Case {
        const char* what;
        HostRect area;
        int16_t first, last;
        Fixed rate;
        DeliverStatus expected;
    };
    // The largest rectangle is 65535 pixels each way, almost 12.9 billion bytes with three planes,
    // which overflows a 32-bit size, so the size has to be checked in wider arithmetic. Empty and
    // inverted rectangles are no error: they succeed and deliver no buffer.
    const Case cases[] = {
        {"plane 3 of three", {0, 0, 4, 4}, 0, 3, LongToFixed(1), DeliverBadPlanes},
        {"negative plane", {0, 0, 4, 4}, -1, 2, LongToFixed(1), DeliverBadPlanes},
        {"planes reversed", {0, 0, 4, 4}, 2, 1, LongToFixed(1), DeliverBadPlanes},
        {"zero rate", {0, 0, 4, 4}, 0, 2, 0, DeliverBadRate},
        {"negative rate", {0, 0, 4, 4}, 0, 2, -LongToFixed(2), DeliverBadRate},
        {"the largest rectangle", {-32768, -32768, 32767, 32767}, 0, 2, LongToFixed(1), DeliverTooLarge},
        {"empty", {3, 3, 3, 9}, 0, 2, LongToFixed(1), DeliverOk},
        {"inverted", {5, 5, 1, 1}, 0, 2, LongToFixed(1), DeliverOk},
    };
    for (const Case& c : cases) {
        AreaBuffer b{};
        EXPECT_EQ(DeliverArea(image.Source(), c.area, c.first, c.last, c.rate, 0, 0, &b), c.expected) << c.what;
        if (c.expected != DeliverOk || RectWidth(&c.area) <= 0 || RectHeight(&c.area) <= 0) {
            // A refusal or an empty area must leave the pointer null, so the FreeAreaBuffer call
            // below has nothing to release.
            EXPECT_EQ(b.bytes, nullptr) << c.what;
        }
        FreeAreaBuffer(&b);
    }
}

TEST(DeliverArea, MaskOfARectangularSelection) {
    // Null pixels make the source a mask computed from the rectangle: rows 2 to 5 and columns 4 to
    // 11 are 255, the rest 0.
    PixelSource selection{nullptr, 20, 10, 1, HostRect{2, 4, 6, 12}};
    AreaBuffer b{};
    HostRect area{0, 0, 10, 20};
    ASSERT_EQ(DeliverArea(selection, area, 0, 0, LongToFixed(1), 0, 0, &b), DeliverOk);
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 20; ++x)
            ASSERT_EQ(Delivered(b, x, y, 0), (y >= 2 && y < 6 && x >= 4 && x < 12) ? 255 : 0) << x << "," << y;
    FreeAreaBuffer(&b);
    // The same selection at half size. Its edges are all even, so each 2 x 2 block lies wholly
    // inside or outside and no averaged value between 0 and 255 arises at the tested points.
    HostRect half{0, 0, 5, 10};
    ASSERT_EQ(DeliverArea(selection, half, 0, 0, LongToFixed(2), 0, 0, &b), DeliverOk);
    EXPECT_EQ(Delivered(b, 1, 0, 0), 0);     // x 2..3, y 0..1: outside
    EXPECT_EQ(Delivered(b, 3, 1, 0), 255);   // x 6..7, y 2..3: inside
    EXPECT_EQ(Delivered(b, 5, 2, 0), 255);   // x 10..11, y 4..5: inside
    EXPECT_EQ(Delivered(b, 6, 2, 0), 0);     // x 12..13: outside
    FreeAreaBuffer(&b);
}

TEST(WriteBack, OnlyInsideTheSelectionAndOnlyTheDeliveredPlanes) {
    TestImage image = MakeImage(10, 8, 4);
    Bytes original = image.pixels;
    AreaBuffer b{};
    // Delivers rows 1 to 6 and columns 1 to 8, planes 1 and 2 only.
    HostRect area{1, 1, 7, 9};
    ASSERT_EQ(DeliverArea(image.Source(), area, 1, 2, LongToFixed(1), 0, kPaddingByte, &b), DeliverOk);
    // Only the pixel bytes of a row are filled, so the padding stays as it was delivered.
    for (int32_t y = 0; y < 6; ++y) std::memset(b.bytes + y * b.stride, 0xFF, size_t(b.rowBytes));
    // Reaches to column 11, past the delivered area and the image, while the area begins above and
    // to the left of it. Only the overlap, rows 2 to 4 and columns 3 to 8, may be written.
    HostRect selection{2, 3, 5, 12};
    WriteBackArea(b, selection, image.pixels.data(), 10, 8, 4);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 10; ++x)
            for (int32_t p = 0; p < 4; ++p) {
                bool written = y >= 2 && y < 5 && x >= 3 && x < 9 && (p == 1 || p == 2);
                size_t i = (size_t(y) * 10 + x) * 4 + p;
                ASSERT_EQ(image.pixels[i], written ? 0xFF : original[i]) << x << "," << y << " plane " << p;
            }
    // A subsampled buffer is a preview and never lands in the image.
    Bytes before = image.pixels;
    // Nothing but the rate changes, and the selection below covers the whole image, so the rate
    // alone must keep the buffer out.
    b.rate = LongToFixed(2);
    WriteBackArea(b, HostRect{0, 0, 8, 10}, image.pixels.data(), 10, 8, 4);
    EXPECT_TRUE(image.pixels == before);
    FreeAreaBuffer(&b);
}

// A 32-bit top-down DIB section selected into a memory device context.
struct Canvas {
    HDC dc;
    HBITMAP bitmap;
    // The bitmap the context came with, kept so that the destructor can put it back.
    HGDIOBJ old;
    uint32_t* bits;
    int32_t width, height;
    Canvas(int32_t w, int32_t h) : width(w), height(h) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = w;
        // A negative height makes the rows run from the top down, so bits[y * width + x] is the
        // pixel at (x, y). Rows of 32-bit pixels need no padding.
        info.bmiHeader.biHeight = -h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        dc = CreateCompatibleDC(nullptr);
        void* memory = nullptr;
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &memory, nullptr, 0);
        bits = static_cast<uint32_t*>(memory);
        old = SelectObject(dc, bitmap);
        // A background that the drawn test pixels do not use, so an untouched pixel can be told
        // from a drawn one.
        for (int32_t i = 0; i < w * h; ++i) bits[i] = 0x123456;
    }
    ~Canvas() {
        // A bitmap cannot be deleted while it is selected into a context, so the old one goes back
        // first.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    uint32_t At(int32_t x, int32_t y) const {
        // GDI may hold drawing calls back in a batch, and direct reads of the bits would then see
        // old pixels. The top byte of a 32-bit pixel carries no colour and is masked off.
        GdiFlush();
        return bits[y * width + x] & 0xFFFFFF;
    }
};

struct DescribedPixels {
    Bytes pixels;
    Bytes mask;
    MaskDesc maskDesc;
    PixelBufferDesc desc;
};

// A 5 x 4 RGBA buffer at area (10, 20) with a padded stride.
DescribedPixels Describe(bool withMask) {
    DescribedPixels d;
    // Twenty bytes of pixels and 12 of padding. A drawing routine that took the row length for the
    // stride would be off from the second row on.
    const int32_t stride = 5 * 4 + 12;
    d.pixels.assign(size_t(stride) * 4, 0);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x) {
            uint8_t* p = d.pixels.data() + y * stride + x * 4;
            p[0] = uint8_t(40 * x);
            p[1] = uint8_t(50 * y);
            p[2] = uint8_t(200 - 10 * x);
            // The fourth byte doubles as the mask: nothing in column 0, full in column 4, about
            // half between them.
            p[3] = uint8_t(x == 0 ? 0 : x == 4 ? 255 : 128);
        }
    d.desc = PixelBufferDesc{1, 10, 20, 14, 25, 3, stride, 4, 1, d.pixels.data(), 0, nullptr, 0, 0};
    if (withMask) {
        // The mask lies inside the pixel buffer, starting at the fourth byte and stepping 4 bytes
        // per pixel with the same row stride.
        d.maskDesc = MaskDesc{0, d.pixels.data() + 3, stride, 4, 0};
        d.desc.mask = &d.maskDesc;
    }
    return d;
}

// Packs a pixel in the form Canvas::At returns. The buffer stores red first and the bitmap blue
// first, so drawing without exchanging them would fail the comparisons.
uint32_t Rgb(const uint8_t* p) {
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

TEST(DrawPixelBuffer, DrawsTheSourceRectangleAtTheDestination) {
    DescribedPixels d = Describe(false);
    Canvas canvas(32, 24);
    // The destination is row 3, column 7. The source rectangle is given in area coordinates, so
    // its corner (10, 20) must be subtracted before the buffer is read. The 5 x 4 pixels land in
    // columns 7 to 11 and rows 3 to 6.
    DrawPixelBuffer(&d.desc, &d.desc.areaTop, 3, 7, canvas.dc);
    for (int32_t y = 0; y < 24; ++y)
        for (int32_t x = 0; x < 32; ++x) {
            bool inside = x >= 7 && x < 12 && y >= 3 && y < 7;
            uint32_t expected = inside ? Rgb(d.pixels.data() + (y - 3) * d.desc.rowStride + (x - 7) * 4) : 0x123456;
            ASSERT_EQ(canvas.At(x, y), expected) << x << "," << y;
        }
}

TEST(DrawPixelBuffer, PartOfTheBufferAndClipping) {
    DescribedPixels d = Describe(false);
    Canvas canvas(16, 16);
    const int32_t part[4] = {11, 22, 13, 40};  // rows 1..2, columns 2..4 (right clipped to the area)
    DrawPixelBuffer(&d.desc, part, 0, 0, canvas.dc);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 6; ++x) {
            bool inside = x < 3 && y < 2;
            // The part begins one row and two columns into the area, so destination (0, 0) shows
            // buffer pixel (2, 1). Columns from 3 on must keep the background, since the area ends
            // at 25.
            uint32_t expected = inside ? Rgb(d.pixels.data() + (y + 1) * d.desc.rowStride + (x + 2) * 4) : 0x123456;
            ASSERT_EQ(canvas.At(x, y), expected) << x << "," << y;
        }
}

TEST(DrawPixelBuffer, MaskBlendsOverACheckerboard) {
    DescribedPixels d = Describe(true);
    Canvas canvas(8, 8);
    DrawPixelBuffer(&d.desc, &d.desc.areaTop, 0, 0, canvas.dc);
    // Column 0 has mask 0: the checkerboard (light at the origin); column 4 has 255: the pixel.
    EXPECT_EQ(canvas.At(0, 0), 0xFFFFFFu);
    EXPECT_EQ(canvas.At(4, 1), Rgb(d.pixels.data() + 1 * d.desc.rowStride + 4 * 4));
    uint32_t half = canvas.At(2, 0);
    const uint8_t* p = d.pixels.data() + 2 * 4;
    // Weighs pixel and checkerboard by mask and remainder, with 127 added for rounding. Red is 80
    // in column 2: (80 * 128 + 255 * 127 + 127) / 255 = 167. The 0xFF means that the light square
    // still covers this column.
    uint8_t expectedRed = uint8_t((p[0] * 128 + 0xFF * 127 + 127) / 255);
    EXPECT_EQ(half >> 16, expectedRed);
}

TEST(DrawPixelBuffer, UnknownLayoutDrawsNothing) {
    DescribedPixels d = Describe(false);
    // The rest of the description stays valid, so only the version can be what stops the drawing.
    d.desc.layoutVersion = 2;
    Canvas canvas(8, 8);
    DrawPixelBuffer(&d.desc, &d.desc.areaTop, 0, 0, canvas.dc);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) ASSERT_EQ(canvas.At(x, y), 0x123456u);
}

TEST(DrawPixelBuffer, OnlyBytesOfTheGivenBuffersAreDescribed) {
    DescribedPixels d = Describe(true);
    const uint8_t* base = d.pixels.data();
    size_t size = d.pixels.size();
    EXPECT_TRUE(DescribedBytesWithin(&d.desc, &d.desc.areaTop, base, size, false));
    EXPECT_TRUE(DescribedBytesWithin(&d.desc, &d.desc.areaTop, base, size, true));
    // The last colour byte that drawing reads: row 3 * 32, column 4 * 4, blue at 2, which is index
    // 114. A buffer of 115 bytes is therefore just enough and one of 114 is not, although the last
    // row's padding is missing in both.
    size_t lastBlue = size_t(3 * d.desc.rowStride + 4 * 4 + 2);
    EXPECT_TRUE(DescribedBytesWithin(&d.desc, &d.desc.areaTop, base, lastBlue + 1, false));
    EXPECT_FALSE(DescribedBytesWithin(&d.desc, &d.desc.areaTop, base, lastBlue, false));
    // A fifth row would start at byte 128, exactly where the buffer ends.
    d.desc.areaBottom = 15;  // one row more than the buffer holds
    EXPECT_FALSE(DescribedBytesWithin(&d.desc, &d.desc.areaTop, base, size, false));
    d.desc.areaBottom = 14;
    // With a negative stride the second row would lie before the start of the buffer, so a check
    // of the upper end alone would not do.
    d.desc.rowStride = -d.desc.rowStride;
    EXPECT_FALSE(DescribedBytesWithin(&d.desc, &d.desc.areaTop, base, size, false));
}

// The process id keeps test runs at the same time apart. An existing folder is simply used again,
// and the result ends in a backslash so that callers can append a file name.
std::string TempFolder() {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    std::string folder = std::string(temp) + "host_parts_test_" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder + "\\";
}

int FilesIn(const std::string& folder) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
    int count = 0;
    if (search == INVALID_HANDLE_VALUE) return 0;
    do {
        // Folders are left out, which also drops the "." and ".." entries.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++count;
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return count;
}

TEST(ImageFile, PngAndBmpKeepEveryByte) {
    std::string folder = TempFolder();
    for (int32_t planes : {3, 4}) {
        // The upper-case extension checks that the format is chosen without regard to case. A
        // width of 17 gives 51-byte rows with three planes, which BMP pads to 52, so a reader that
        // kept the padding would fail.
        for (const char* extension : {".png", ".bmp", ".PNG"}) {
            TestImage source = MakeImage(17, 5, planes);
            Image image{17, 5, planes, source.pixels.data()};
            std::string path = folder + "image" + std::to_string(planes) + extension;
            char reason[512];
            ASSERT_EQ(SaveImageFile(path.c_str(), image, reason, sizeof reason), ImageOk) << reason;
            Image loaded;
            ASSERT_EQ(LoadImageFile(path.c_str(), &loaded, reason, sizeof reason), ImageOk) << reason;
            EXPECT_EQ(loaded.width, 17);
            EXPECT_EQ(loaded.height, 5);
            EXPECT_EQ(loaded.planes, planes) << extension;
            EXPECT_EQ(0, std::memcmp(loaded.pixels, source.pixels.data(), source.pixels.size())) << extension;
            FreeImage(&loaded);
            DeleteFileA(path.c_str());
        }
    }
    // Each saved file was deleted by its own name, so anything counted here would be a temporary
    // file left behind.
    EXPECT_EQ(FilesIn(folder), 0);
    RemoveDirectoryA(folder.c_str());
}

// The profile and EXIF block of an image go through PNG and JPEG files and
// come back byte for byte; JPEG's pixels come back close.
TEST(ImageFile, ProfileAndExifKeptThroughPngAndJpeg) {
    std::string folder = TempFolder();
    TestImage source = MakeImage(64, 48, 3);
    // A profile larger than one JPEG segment holds, so that it goes in pieces.
    Bytes profile(70000), exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
    // Multiplying by 7 alone would repeat every 256 bytes; the slowly growing second term breaks
    // that up, so pieces joined in the wrong order are noticed.
    for (size_t i = 0; i < profile.size(); ++i) profile[i] = uint8_t(i * 7 + i / 251);
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x)
            for (int32_t p = 0; p < 3; ++p) source.pixels[(size_t(y) * 64 + x) * 3 + p] = uint8_t(x * 3 + y * 2 + p * 40);
    Image image{64, 48, 3, source.pixels.data()};
    image.icc = profile.data();
    image.iccSize = profile.size();
    image.exif = exif.data();
    image.exifSize = exif.size();
    for (const char* extension : {".png", ".jpg"}) {
        std::string path = folder + "kept" + extension;
        char reason[512];
        ASSERT_EQ(SaveImageFile(path.c_str(), image, reason, sizeof reason), ImageOk) << reason;
        Image loaded;
        ASSERT_EQ(LoadImageFile(path.c_str(), &loaded, reason, sizeof reason), ImageOk) << reason;
        ASSERT_EQ(loaded.iccSize, profile.size()) << extension;
        EXPECT_EQ(0, std::memcmp(loaded.icc, profile.data(), profile.size())) << extension;
        ASSERT_EQ(loaded.exifSize, exif.size()) << extension;
        EXPECT_EQ(0, std::memcmp(loaded.exif, exif.data(), exif.size())) << extension;
        ASSERT_EQ(loaded.planes, 3);
        double difference = 0;
        for (size_t i = 0; i < source.pixels.size(); ++i) difference += std::abs(int(loaded.pixels[i]) - int(source.pixels[i]));
        // extension[1] tells the formats apart: PNG must match exactly, while JPEG may differ by 2
        // levels per byte on average.
        EXPECT_LE(difference / double(source.pixels.size()), extension[1] == 'p' ? 0.0 : 2.0) << extension;
        FreeImage(&loaded);
        DeleteFileA(path.c_str());
    }
    RemoveDirectoryA(folder.c_str());
}

// Images large enough to be compressed in several strips come back whole.
TEST(ImageFile, PngInStripsKeepsEveryByte) {
    std::string folder = TempFolder();
    TestImage source = MakeImage(1500, 1100, 4);
    Image image{1500, 1100, 4, source.pixels.data()};
    std::string path = folder + "strips.png";
    char reason[512];
    // One thread, an odd number and more than many machines have cores. How the work is divided
    // must not show in the decoded pixels.
    for (int threads : {1, 3, 16}) {
        ImageSaveOptions options;
        options.threads = threads;
        ASSERT_EQ(SaveImageFile(path.c_str(), image, reason, sizeof reason, nullptr, options), ImageOk) << reason;
        Image loaded;
        ASSERT_EQ(LoadImageFile(path.c_str(), &loaded, reason, sizeof reason), ImageOk) << reason;
        EXPECT_EQ(0, std::memcmp(loaded.pixels, source.pixels.data(), source.pixels.size())) << threads;
        FreeImage(&loaded);
    }
    DeleteFileA(path.c_str());
    RemoveDirectoryA(folder.c_str());
}

// A JPEG written in bands joined by restart markers decodes to exactly the
// pixels of the same JPEG written in one piece, with and without colour
// subsampling, the last band shorter than the others.
TEST(ImageFile, JpegInBandsDecodesAsOnePiece) {
    std::string folder = TempFolder();
    TestImage source = MakeImage(1203, 1101, 3);
    Image image{1203, 1101, 3, source.pixels.data()};
    char reason[512];
    // The two qualities are there to cover both kinds of colour sampling.
    for (int quality : {80, 95}) {
        Image decoded[2];
        for (int i = 0; i < 2; ++i) {
            ImageSaveOptions options;
            options.quality = quality;
            // The first file is written by one thread and the second by seven. Neither side of the
            // image is a multiple of 8 or 16, so partial blocks occur at the right and lower edges
            // too.
            options.threads = i ? 7 : 1;
            std::string path = folder + "bands" + std::to_string(i) + ".jpg";
            ASSERT_EQ(SaveImageFile(path.c_str(), image, reason, sizeof reason, nullptr, options), ImageOk) << reason;
            ASSERT_EQ(LoadImageFile(path.c_str(), &decoded[i], reason, sizeof reason), ImageOk) << reason;
            DeleteFileA(path.c_str());
        }
        ASSERT_EQ(decoded[0].width, 1203);
        ASSERT_EQ(decoded[1].height, 1101);
        // The two decoded images are compared with each other and not with the source, because
        // JPEG changes the pixels anyway.
        EXPECT_EQ(0, std::memcmp(decoded[0].pixels, decoded[1].pixels, source.pixels.size())) << quality;
        FreeImage(&decoded[0]);
        FreeImage(&decoded[1]);
    }
    RemoveDirectoryA(folder.c_str());
}

uint32_t Crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // Works bit by bit without a table. 0u - (crc & 1) is all ones when the low bit is set and
        // zero otherwise, so the polynomial is applied only when a one is shifted out.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// PNG stores its numbers with the high byte first, the opposite of AppendU32.
void AppendU32Big(Bytes& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

// A PNG signature and header chunk claiming the size, then a few bytes of nothing.
Bytes PngHeader(uint32_t width, uint32_t height) {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes chunk = {'I', 'H', 'D', 'R'};
    AppendU32Big(chunk, width);
    AppendU32Big(chunk, height);
    // Bit depth 8, colour type 2 for RGB, then compression, filter and interlace at 0. With the
    // two sizes that makes the 13 bytes written as the chunk's length.
    chunk.insert(chunk.end(), {8, 2, 0, 0, 0});
    AppendU32Big(b, 13);
    b.insert(b.end(), chunk.begin(), chunk.end());
    // The checksum covers the chunk's type and data but not its length. It has to be right, so
    // that a refusal comes from the claimed size and not from a damaged header.
    AppendU32Big(b, Crc32(chunk.data(), chunk.size()));
    b.insert(b.end(), 16, 0);
    return b;
}

TEST(ImageFile, BadAndAbsurdImagesAreRefusedWithAReason) {
    struct Case {
        const char* what;
        Bytes bytes;
        ImageStatus expected;
        const char* reasonHas;
    };
    Bytes text = {'h', 'e', 'l', 'l', 'o', '\n'};
    Bytes bmp = {'B', 'M'};
    // Each size reaches a different limit: 40000 is more than 32767, while 20000 x 20000 passes on
    // each side and fails only as 400 megapixels. An empty reasonHas matches any text, so that
    // case checks the status alone.
    const Case cases[] = {
        {"text", text, ImageBadFormat, "not a PNG"},
        {"empty", Bytes(), ImageBadFormat, "not a PNG"},
        {"a bare BMP signature", bmp, ImageBadFormat, "cut short"},
        {"wider than a host rectangle", PngHeader(40000, 10), ImageTooLarge, "32767"},
        {"beyond stb's own limit", PngHeader(100000000, 100000000), ImageTooLarge, ""},
        {"more pixels than the budget", PngHeader(20000, 20000), ImageTooLarge, "megapixels"},
        {"header without data", PngHeader(64, 64), ImageBadFormat, "damaged"},
    };
    for (const Case& c : cases) {
        Image image;
        char reason[512] = "";
        EXPECT_EQ(LoadImageMemory(c.bytes.data(), c.bytes.size(), &image, reason, sizeof reason), c.expected)
            << c.what;
        EXPECT_NE(std::strstr(reason, c.reasonHas), nullptr) << c.what << ": " << reason;
        // A refused image must leave no pixels behind, which is also why nothing is freed here.
        EXPECT_EQ(image.pixels, nullptr) << c.what;
    }
}

TEST(ImageFile, FailedWritesLeaveNothing) {
    std::string folder = TempFolder();
    TestImage source = MakeImage(4, 4, 3);
    Image image{4, 4, 3, source.pixels.data()};
    char reason[512];
    EXPECT_EQ(SaveImageFile((folder + "out.gif").c_str(), image, reason, sizeof reason), ImageBadExtension);
    EXPECT_EQ(SaveImageFile((folder + "missing\\out.png").c_str(), image, reason, sizeof reason), ImageCannotWrite);
    // The reason must name the file that could not be written.
    EXPECT_NE(std::strstr(reason, "out.png"), nullptr) << reason;
    EXPECT_EQ(FilesIn(folder), 0);
    // Replacing an existing file goes through a temporary name and leaves only the new file.
    std::string path = folder + "out.bmp";
    ASSERT_EQ(SaveImageFile(path.c_str(), image, reason, sizeof reason), ImageOk) << reason;
    // image points at these pixels, so the second save writes the changed byte and the later load
    // can tell the new file from the old.
    source.pixels[0] = 99;
    ASSERT_EQ(SaveImageFile(path.c_str(), image, reason, sizeof reason), ImageOk) << reason;
    EXPECT_EQ(FilesIn(folder), 1);
    Image loaded;
    ASSERT_EQ(LoadImageFile(path.c_str(), &loaded, reason, sizeof reason), ImageOk);
    EXPECT_EQ(loaded.pixels[0], 99);
    FreeImage(&loaded);
    DeleteFileA(path.c_str());
    // The file has just been deleted, so this is the missing-file case; the next line tries a
    // folder, which must be refused with a reason that says so.
    EXPECT_EQ(LoadImageFile(path.c_str(), &loaded, reason, sizeof reason), ImageCannotOpen);
    EXPECT_EQ(LoadImageFile(folder.c_str(), &loaded, reason, sizeof reason), ImageCannotOpen);
    EXPECT_NE(std::strstr(reason, "folder"), nullptr) << reason;
    RemoveDirectoryA(folder.c_str());
}

// An existing output another program holds open: the host waits while it
// is held for a moment and then writes the file itself (a second name of it
// reads the new bytes); of one held past the wait of about five seconds the
// write fails with the reason, the file is as it was and nothing is left
// beside it.
TEST(BusyTarget, AnOutputAnotherProgramHolds) {
    struct Case {
        const char* what;
        DWORD heldFor;
        WriteOutcome expected;
    };
    const Case cases[] = {
        {"held for a moment", 300, Written},
        {"held past the wait", INFINITE, WriteFailed},
    };
    std::string folder = TempFolder();
    std::string path = folder + "held.png";
    std::string other = folder + "second name.png";
    const std::string bytes = "the new bytes";
    for (const Case& c : cases) {
        // Starts each case from a file with known content, closed again before anything else holds
        // it.
        HANDLE earlier = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(earlier, INVALID_HANDLE_VALUE);
        DWORD done = 0;
        WriteFile(earlier, "earlier", 7, &done, nullptr);
        CloseHandle(earlier);
        // Both names lead to the same file. Had the writer put a new file in its place, this name
        // would still read "earlier", so reading through it shows whether the file itself was
        // written.
        ASSERT_TRUE(CreateHardLinkA(other.c_str(), path.c_str(), nullptr)) << c.what;
        char reason[512] = "";
        WriteOutcome outcome;
        {
            // The object lives only in this block, so it is destroyed before the files are read
            // and deleted below.
            HeldFile held(path.c_str(), FILE_SHARE_READ, c.heldFor);
            ASSERT_TRUE(held.Held()) << c.what;
            outcome = WriteFileReplacing(path.c_str(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                         reason, sizeof reason);
        }
        EXPECT_EQ(outcome, c.expected) << c.what << ": " << reason;
        // Only the start of the reason is fixed; what follows the colon is not compared.
        const std::string failed = "cannot write '" + path + "': ";
        if (c.expected == WriteFailed) EXPECT_EQ(std::string(reason).substr(0, failed.size()), failed) << reason;
        uint8_t* read = nullptr;
        size_t size = 0;
        ASSERT_TRUE(ReadWholeFile(other.c_str(), 1024, &read, &size, reason, sizeof reason)) << reason;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(read), size), c.expected == Written ? bytes : "earlier")
            << c.what;
        std::free(read);
        // The two are the file and its second name.
        EXPECT_EQ(FilesIn(folder), 2) << c.what << ": no temporary file is left";
        // Both names must go before the next case, because creating a hard link fails when its
        // name already exists.
        DeleteFileA(other.c_str());
        DeleteFileA(path.c_str());
    }
    RemoveDirectoryA(folder.c_str());
}

}  // namespace
