// The property list as the host menu reads it: a 10-byte header (16-bit 1,
// 32-bit 0, 32-bit count), then properties of vendor, key, id, length, data.
#include "host/session/property_list.h"

#include <cstring>

#include "files/byte_order.h"
#include "files/filter_patch.h"
#include "records/parm_record.h"

namespace {

// Decodes a property list into a menu entry and a parameter record into its standalone flag.
// ReadPropertyList makes one pass, checking a property's header and then its length before it
// touches the data. ReadText copies the counted texts, and ListStatusText words the result.
constexpr size_t kListHeaderSize = 10;
constexpr size_t kPropertyHeaderSize = 16;



// A length byte n, then n characters; the text must stay inside the data.
bool ReadText(const uint8_t* data, uint32_t length, char* text, size_t textSize) {
    // The empty case comes first, because data[0] does not exist then. A text of 5 characters
    // needs a length of at least 6; longer data is accepted, and the bytes after the text are
    // ignored.
    if (length < 1 || size_t(data[0]) + 1 > length || size_t(data[0]) >= textSize) return false;
    std::memcpy(text, data + 1, data[0]);
    text[data[0]] = 0;
    return true;
}

}  // namespace

ListStatus ReadPropertyList(const uint8_t* list, size_t size, MenuEntry* entry) {
    // Reset first, so a failed read leaves no values of an earlier list. Fields met before the
    // failure may still be filled.
    entry->category[0] = 0;
    entry->title[0] = 0;
    entry->standalone = false;
    entry->arch = 0;
    if (size < kListHeaderSize) return ListTooShort;
    if (ReadU16(list) != 1 || ReadU32(list + 2) != 0) return ListBadHeader;
    uint32_t count = ReadU32(list + 6);
    bool haveName = false;
    bool haveCategory = false;
    size_t at = kListHeaderSize;
    for (uint32_t i = 0; i < count; ++i) {
        // at never passes size, so the subtraction cannot wrap. A count larger than the list holds
        // ends here rather than reading on.
        if (size - at < kPropertyHeaderSize) return ListTooShort;
        uint32_t vendor = ReadU32(list + at);
        uint32_t key = ReadU32(list + at + 4);
        uint32_t length = ReadU32(list + at + 12);
        const uint8_t* data = list + at + kPropertyHeaderSize;
        if (length > size - at - kPropertyHeaderSize) return ListBadProperty;
        // The first name and the first category win; later ones are skipped without a look at
        // their text.
        if (vendor == kVendorCode && key == kNameKey && !haveName) {
            if (!ReadText(data, length, entry->title, sizeof entry->title)) return ListBadText;
            haveName = true;
        } else if (vendor == kVendorCode && key == kCategoryKey && !haveCategory) {
            if (!ReadText(data, length, entry->category, sizeof entry->category)) return ListBadText;
            // The arch code is optional: data shorter than 4 bytes is passed over, not reported,
            // and a later property can still supply it.
            haveCategory = true;
        } else if (vendor == kVendorCode && key == kArchKey && length >= 4 && !entry->arch) {
            entry->arch = ReadU32(data);
        }
        at += kPropertyHeaderSize + length;
    }
    if (!haveName) return ListNoName;
    if (!haveCategory) return ListNoCategory;
    return ListOk;
}

bool ReadStandaloneFlag(const uint8_t* record, size_t size, bool* standalone) {
    // The record's first field must hold its own size. On false, *standalone is left as it was.
    if (size < size_t(kParmRecordSize) || ReadU32(record) != uint32_t(kParmRecordSize)) return false;
    *standalone = ReadU32(record + offsetof(ParmRecord, isStandalone)) != 0;
    return true;
}

const char* ListStatusText(ListStatus status) {
    switch (status) {
    case ListOk: return "ok";
    case ListTooShort: return "the property list is cut short";
    case ListBadHeader: return "the property list has a wrong header";
    case ListBadProperty: return "a property runs past the end of the list";
    case ListNoName: return "the property list has no name";
    case ListNoCategory: return "the property list has no category";
    case ListBadText: return "a text of the property list runs past its data";
    }
    return "unknown";
}
