// A module file read as bytes, never loaded: its PE headers, that every
// section is in the file whole, its export of ENTRYPOINT1 and the resources
// the host needs (PARM 16, PIPL 16). So a folder can be listed, and a module
// checked before it runs, without running any of its code.
#pragma once

#include <cstddef>
#include <cstdint>

enum PeStatus {
    PeOk = 0,
    PeNotModule,      // no MZ and PE headers
    PeNot32BitDll,    // another machine, or an executable rather than a DLL
    PeCutShort,       // headers or sections reach past the end of the file
    PeNoEntryPoint,   // ENTRYPOINT1 is not exported
    PeNoRecord,       // no PARM 16 resource of a record's size
};

struct PeModule {
    const uint8_t* record;        // PARM 16, or null
    size_t recordSize;
    const uint8_t* propertyList;  // PIPL 16, or null
    size_t propertyListSize;
    size_t neededSize;            // bytes the headers and sections take
};

// Reads the module's bytes; PeOk only when it could run as a filter: a
// whole 32-bit DLL exporting ENTRYPOINT1 with a parameter record.
PeStatus ReadPeModule(const uint8_t* bytes, size_t size, PeModule* module);
// Why a module cannot run, as the end of "cannot load the module 'M': ...".
const char* PeStatusText(PeStatus status);
