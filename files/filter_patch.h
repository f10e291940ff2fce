// Finding and patching the filter's title, category and parameter record in
// the bytes of a module file, as a made filter is written. Plain bytes, so
// that both the module's filter maker and the host can use it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/parm_record.h"

constexpr size_t kTagNone = SIZE_MAX;

// Four-character codes as the property list stores them: a little-endian
// 32-bit value with the first character in the top byte.
constexpr uint32_t kVendorCode = 0x5A56514Bu;    // "ZVQK", in the file "KQVZ"
constexpr uint32_t kNameKey = 0x6E616D65u;       // "name"
constexpr uint32_t kCategoryKey = 0x63617467u;   // "catg"
constexpr uint32_t kArchKey = 0x61726368u;       // "arch"
constexpr uint32_t kArch32 = 0x69333836u;        // "i386": a 32-bit module
constexpr uint32_t kArch64 = 0x38363634u;        // "8664": a 64-bit (x86-64) module

// Byte distances fixed by the property list template.
constexpr size_t kTextAreaOffset = 12;      // key to the text's length byte
constexpr size_t kTextAreaSize = 36;        // data area of name and catg
constexpr size_t kCategorySearchFrom = 44;  // name key to the catg search start
constexpr size_t kRecordSearchFrom = 45;    // catg key to the record search start
// A text with its length byte and zero byte fits the 36-byte area.
constexpr size_t kMaxAreaText = kTextAreaSize - 2;

// The first position p >= start whose four bytes lie before end and read, as
// a little-endian 32-bit value, `value`; with vendorCheck the four bytes
// before p (not before base) must also read the vendor code. kTagNone when
// no position matches. Positions are offsets from base.
size_t FindTag(const uint8_t* base, size_t start, uint32_t value, size_t end, bool vendorCheck);

struct FilterPlaces {
    size_t name;      // the name key (k)
    size_t category;  // the catg key (c)
    size_t record;    // the record (r)
};

enum PatchStatus {
    PatchDone = 0,
    PatchNoName,        // no name key behind the vendor code
    PatchNoCategory,    // no catg key from k + 44 on
    PatchNoRecord,      // no 8296 from c + 45 on
    PatchRecordTooLong, // fewer than 8296 bytes from r to the end
    PatchAreaTooShort,  // a text area runs past the end of the file
};

// Finds the three places without changing anything.
PatchStatus FindFilterPlaces(const uint8_t* file, size_t size, FilterPlaces* places);

// The text of the name property: the title, then "..." when hasDialog is
// non-zero, cut to what the 36-byte area holds. Returns its length.
size_t FormTitleText(const ParmRecord& record, char text[kTextAreaSize]);

// Writes the title text into name, the category into catg and all 8296 bytes
// of record at the record's place, finding each place as the filter maker
// does: name from the start with the vendor check, catg from k + 44 and the
// record from c + 45, each behind what was already written. On any failure
// the bytes are as they were. The record is written as given.
PatchStatus PatchFilter(uint8_t* file, size_t size, const ParmRecord& record, FilterPlaces* places);

const char* PatchStatusText(PatchStatus status);
