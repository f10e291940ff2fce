// The filter maker's searches and writes over the bytes of a module copy.
#include "files/filter_patch.h"

#include <cstring>

#include "files/byte_order.h"

namespace {


// Locates three places in a module's bytes by scanning for property keys and overwrites them from
// a parameter record. The scans form a chain: the catg search starts a fixed distance behind the
// name key, and the record search a fixed distance behind the catg key. FindFilterPlaces walks
// that chain read-only, while PatchFilter writes as it goes and keeps copies of both text areas to
// undo a failed run.
size_t BoundedLength(const char* text, size_t limit) {
    size_t length = 0;
    while (length < limit && text[length]) ++length;
    return length;
}

// Length byte, text, zero byte at key + 12; the area must lie inside the file.
bool WriteAreaText(uint8_t* file, size_t size, size_t key, const char* text, size_t length) {
    // key is compared with size first, so that size - key cannot wrap; then 12 + 36 = 48 bytes
    // must remain. length is not checked here: callers keep it to 34.
    if (key > size || size - key < kTextAreaOffset + kTextAreaSize) return false;
    uint8_t* area = file + key + kTextAreaOffset;
    area[0] = uint8_t(length);
    std::memcpy(area + 1, text, length);
    area[1 + length] = 0;
    return true;
}

}  // namespace

size_t FindTag(const uint8_t* base, size_t start, uint32_t value, size_t end, bool vendorCheck) {
    if (end < 4) return kTagNone;
    // Steps one byte at a time, so no alignment of the key is assumed. The test above keeps end -
    // 4 from wrapping, and a start beyond it gives no match.
    for (size_t p = start; p <= end - 4; ++p) {
        if (ReadU32(base + p) != value) continue;
        if (!vendorCheck) return p;
        // p >= 4 keeps the read from going before base. A key without the vendor code in front is
        // passed over and the search goes on.
        if (p >= 4 && ReadU32(base + p - 4) == kVendorCode) return p;
    }
    return kTagNone;
}

size_t FormTitleText(const ParmRecord& record, char text[kTextAreaSize]) {
    const char* suffix = record.hasDialog ? "..." : "";
    size_t suffixLength = std::strlen(suffix);
    // The title gives way to the suffix: with a dialog 34 - 3 = 31 characters of it remain and the
    // dots stay whole. The zero byte lands at text[34] at the latest.
    size_t length = BoundedLength(record.title, kMaxAreaText - suffixLength);
    std::memcpy(text, record.title, length);
    std::memcpy(text + length, suffix, suffixLength);
    length += suffixLength;
    text[length] = 0;
    return length;
}

// Stops at the first step that fails; places found before it stay set. PatchFilter instead reports
// places only on success.
PatchStatus FindFilterPlaces(const uint8_t* file, size_t size, FilterPlaces* places) {
    *places = FilterPlaces{kTagNone, kTagNone, kTagNone};
    places->name = FindTag(file, 0, kNameKey, size, true);
    if (places->name == kTagNone) return PatchNoName;
    if (size - places->name < kTextAreaOffset + kTextAreaSize) return PatchAreaTooShort;
    places->category = FindTag(file, places->name + kCategorySearchFrom, kCategoryKey, size, false);
    if (places->category == kTagNone) return PatchNoCategory;
    if (size - places->category < kTextAreaOffset + kTextAreaSize) return PatchAreaTooShort;
    places->record = FindTag(file, places->category + kRecordSearchFrom, uint32_t(kParmRecordSize), size, false);
    if (places->record == kTagNone) return PatchNoRecord;
    if (size - places->record < size_t(kParmRecordSize)) return PatchRecordTooLong;
    return PatchDone;
}

PatchStatus PatchFilter(uint8_t* file, size_t size, const ParmRecord& record, FilterPlaces* places) {
    *places = FilterPlaces{kTagNone, kTagNone, kTagNone};
    uint8_t savedName[kTextAreaSize];
    uint8_t savedCategory[kTextAreaSize];

    size_t k = FindTag(file, 0, kNameKey, size, true);
    if (k == kTagNone) return PatchNoName;
    char title[kTextAreaSize];
    size_t titleLength = FormTitleText(record, title);
    if (size - k < kTextAreaOffset + kTextAreaSize) return PatchAreaTooShort;
    std::memcpy(savedName, file + k + kTextAreaOffset, kTextAreaSize);
    // Must come before the catg search: that starts at k + 44, inside this area (k + 12 to k +
    // 47), and so reads the end of the new text.
    WriteAreaText(file, size, k, title, titleLength);

    PatchStatus status = PatchDone;
    size_t c = FindTag(file, k + kCategorySearchFrom, kCategoryKey, size, false);
    size_t r = kTagNone;
    if (c == kTagNone) {
        status = PatchNoCategory;
    } else if (size - c < kTextAreaOffset + kTextAreaSize) {
        status = PatchAreaTooShort;
    } else {
        std::memcpy(savedCategory, file + c + kTextAreaOffset, kTextAreaSize);
        WriteAreaText(file, size, c, record.category, BoundedLength(record.category, kMaxAreaText));
        r = FindTag(file, c + kRecordSearchFrom, uint32_t(kParmRecordSize), size, false);
        if (r == kTagNone) status = PatchNoRecord;
        else if (size - r < size_t(kParmRecordSize)) status = PatchRecordTooLong;
        // savedCategory is filled only in this branch, so it is put back here; the name area is
        // restored below for every failure from here on. The two areas cannot overlap, as c is at
        // least k + 44 and its area starts at k + 56 or later.
        if (status != PatchDone) std::memcpy(file + c + kTextAreaOffset, savedCategory, kTextAreaSize);
    }
    if (status != PatchDone) {
        std::memcpy(file + k + kTextAreaOffset, savedName, kTextAreaSize);
        return status;
    }
    // No failure can follow this write, so the record's old bytes need no copy.
    std::memcpy(file + r, &record, size_t(kParmRecordSize));
    *places = FilterPlaces{k, c, r};
    return PatchDone;
}

const char* PatchStatusText(PatchStatus status) {
    switch (status) {
    case PatchDone: return "patched";
    case PatchNoName: return "no 'name' property behind the vendor code";
    case PatchNoCategory: return "no 'catg' property behind the 'name' property";
    case PatchNoRecord: return "no parameter record behind the 'catg' property";
    case PatchRecordTooLong: return "the parameter record would run past the end of the file";
    case PatchAreaTooShort: return "a property's text area runs past the end of the file";
    }
    return "unknown patch status";
}
