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
    PeNot32BitDll,    // another machine, or an executable rather than a DLL (neither width's)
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
    int32_t width;                // 32 (PE32, i386) or 64 (PE32+, x86-64); 0 when neither
};

// Reads the module's bytes; PeOk only when it could run as a filter: a
// whole 32-bit or 64-bit DLL exporting ENTRYPOINT1 with a parameter record
// (a host loads only a module of its own width: see module->width).
PeStatus ReadPeModule(const uint8_t* bytes, size_t size, PeModule* module);
// Why a module cannot run, as the end of "cannot load the module 'M': ...".
const char* PeStatusText(PeStatus status);

// The width of this host's process: a host loads modules of its own width only.
constexpr int32_t kHostWidth = sizeof(void*) == 8 ? 64 : 32;

// For a module ReadPeModule accepted: false, with the end of "cannot load the
// module 'M': ..." in reason, when it is of the other width than this host.
bool HostLoadsWidth(const PeModule& module, char* reason, size_t reasonSize);
