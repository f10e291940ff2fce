// Reading a module's property list (PIPL 16) and parameter record (PARM 16)
// for a host menu entry: category, title, standalone or not. Plain bytes.
#pragma once

#include <cstddef>
#include <cstdint>

struct MenuEntry {
    char category[256];
    char title[256];
    bool standalone;
    uint32_t arch;  // the "arch" code (files/filter_patch.h), 0 when the list has none
};

enum ListStatus {
    ListOk = 0,
    ListTooShort,      // shorter than its header or a property's header
    ListBadHeader,     // the header is not (1, 0, count)
    ListBadProperty,   // a property runs past the end of the list
    ListNoName,        // no name property
    ListNoCategory,    // no catg property
    ListBadText,       // a text's length byte runs past its data
};

// Reads title and category from the properties with the vendor code.
ListStatus ReadPropertyList(const uint8_t* list, size_t size, MenuEntry* entry);
// Reads isStandalone from a parameter record; false when the bytes are no record.
bool ReadStandaloneFlag(const uint8_t* record, size_t size, bool* standalone);
const char* ListStatusText(ListStatus status);
