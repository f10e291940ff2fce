// The PE format as far as the host reads it: headers, section table, export
// names and the three levels of the resource directory. Every offset is
// checked against the file before it is read.
#include "host/session/pe_file.h"

#include <cstdio>
#include <cstring>

#include "files/byte_order.h"
#include "records/parm_record.h"
#include "resources/resource_ids.h"

namespace {

// Classifies a module from its bytes and finds the export and the resources a filter needs.
// ReadPeModule checks the headers, the section table and the end of the sections' data before it
// looks anything up. That order matters, because OffsetOf compares addresses with section sizes
// and leaves the file size to the earlier check. FindResource walks the resource tree through
// FindEntry, and ExportsEntryPoint walks the export tables. The pointers left in PeModule aim into
// the caller's buffer, so they are valid no longer than it is.
constexpr uint16_t kMachineI386 = 0x14C, kMachineAmd64 = 0x8664;
constexpr uint16_t kDllFlag = 0x2000;
constexpr uint16_t kPe32Magic = 0x10B, kPe32PlusMagic = 0x20B;
constexpr size_t kSectionSize = 40;
constexpr uint32_t kExportDirectory = 0, kResourceDirectory = 2;
constexpr uint32_t kHighBit = 0x80000000u;
constexpr uint32_t kMaxEntries = 4096;

struct Image {
    const uint8_t* bytes;
    size_t size;
    const uint8_t* sections;
    uint32_t sectionCount;
};

// The file offset of `length` bytes at a relative virtual address, or 0 when
// they do not lie wholly inside one section's data in the file.
size_t OffsetOf(const Image& image, uint32_t rva, uint32_t length) {
    for (uint32_t i = 0; i < image.sectionCount; ++i) {
        const uint8_t* s = image.sections + i * kSectionSize;
        uint32_t address = ReadU32(s + 12), rawSize = ReadU32(s + 16), raw = ReadU32(s + 20);
        // Testing rva < address first keeps the unsigned subtraction from wrapping. With address
        // 0x1000 and raw size 0x200, rva 0x11FF is inside and 0x1200 is not.
        if (rva < address || rva - address >= rawSize) continue;
        uint32_t inside = rva - address;
        // Subtracting here cannot overflow, where inside + length could. At inside 0x1F0 of 0x200,
        // 16 bytes fit and 17 do not.
        if (length > rawSize - inside) return 0;
        return size_t(raw) + inside;
    }
    return 0;
}

// The position of the name in the name table selects a 16-bit entry of the ordinal table, and that
// entry indexes the function table. The first name that matches decides the result; a zero
// function address counts as not exported.
bool ExportsEntryPoint(const Image& image, uint32_t rva, uint32_t size) {
    size_t at = OffsetOf(image, rva, 40);
    if (!at || size < 40) return false;
    const uint8_t* d = image.bytes + at;
    uint32_t names = ReadU32(d + 24), functions = ReadU32(d + 20);
    // The bound of 65536 names keeps names * 4 far from wrapping in 32 bits, so the length checked
    // is the length the loop reads.
    if (names > kMaxEntries * 16) return false;
    size_t nameTable = OffsetOf(image, ReadU32(d + 32), names * 4);
    size_t ordinalTable = OffsetOf(image, ReadU32(d + 36), names * 2);
    if (names && (!nameTable || !ordinalTable)) return false;
    static const char kName[] = "ENTRYPOINT1";
    for (uint32_t i = 0; i < names; ++i) {
        // The size counts the closing zero, 12 bytes in all, so a longer name that merely starts
        // with ENTRYPOINT1 does not match.
        size_t name = OffsetOf(image, ReadU32(image.bytes + nameTable + 4 * i), sizeof kName);
        if (!name || std::memcmp(image.bytes + name, kName, sizeof kName) != 0) continue;
        uint32_t ordinal = ReadU16(image.bytes + ordinalTable + 2 * i);
        size_t function = OffsetOf(image, ReadU32(d + 28) + 4 * ordinal, 4);
        return ordinal < functions && function && ReadU32(image.bytes + function) != 0;
    }
    return false;
}

// A resource directory entry's name equals the type's (a string) or the id.
bool EntryMatches(const Image& image, uint32_t baseRva, const uint8_t* entry, const char* type, int id) {
    uint32_t name = ReadU32(entry);
    // The high bit marks a name given as a string; a null type therefore asks for an entry without
    // it.
    if (!type) return !(name & kHighBit) && name == uint32_t(id);
    if (!(name & kHighBit)) return false;
    size_t length = std::strlen(type);
    // The string is a 16-bit length and then 16-bit characters without a zero, so PARM takes 2 + 2
    // * 4 = 10 bytes. Its offset counts from the start of the resource directory.
    size_t at = OffsetOf(image, baseRva + (name & ~kHighBit), uint32_t(2 + 2 * length));
    if (!at || ReadU16(image.bytes + at) != length) return false;
    for (size_t i = 0; i < length; ++i)
        if (ReadU16(image.bytes + at + 2 + 2 * i) != uint8_t(type[i])) return false;
    return true;
}

// The entry of a directory (at rva within the resource section) that
// matches; its OffsetToData field, or 0.
uint32_t FindEntry(const Image& image, uint32_t baseRva, uint32_t dirOffset, const char* type, int id, bool first) {
    size_t at = OffsetOf(image, baseRva + dirOffset, 16);
    if (!at) return 0;
    // Named entries and id entries are counted apart but lie in one run: 1 named and 2 with ids
    // make 3 entries, 24 bytes.
    uint32_t count = uint32_t(ReadU16(image.bytes + at + 12)) + ReadU16(image.bytes + at + 14);
    if (count > kMaxEntries) return 0;
    size_t entries = OffsetOf(image, baseRva + dirOffset + 16, count * 8);
    if (count && !entries) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = image.bytes + entries + 8 * i;
        // With first set nothing is compared, which is how the language level accepts whatever
        // language comes first.
        if (first || EntryMatches(image, baseRva, entry, type, id)) return ReadU32(entry + 4);
    }
    return 0;
}

// Resource `type` (a four-letter name) with the integer id, in any language.
bool FindResource(const Image& image, uint32_t baseRva, const char* type, int id, const uint8_t** bytes, size_t* size) {
    *bytes = nullptr;
    *size = 0;
    // The levels are type, id and language. The first two must lead to a further directory, marked
    // by the high bit; the 0 of a failed search lacks that bit too, so one test covers both cases.
    uint32_t typeDir = FindEntry(image, baseRva, 0, type, 0, false);
    if (!(typeDir & kHighBit)) return false;
    uint32_t nameDir = FindEntry(image, baseRva, typeDir & ~kHighBit, nullptr, id, false);
    if (!(nameDir & kHighBit)) return false;
    uint32_t data = FindEntry(image, baseRva, nameDir & ~kHighBit, nullptr, 0, true);
    // A leaf has the high bit clear, as has the 0 for not found, so 0 needs its own test here.
    if (!data || (data & kHighBit)) return false;
    size_t entry = OffsetOf(image, baseRva + data, 16);
    if (!entry) return false;
    // Unlike the directory offsets, this address is relative to the module, so baseRva is not
    // added to it.
    uint32_t dataRva = ReadU32(image.bytes + entry), dataSize = ReadU32(image.bytes + entry + 4);
    size_t at = OffsetOf(image, dataRva, dataSize);
    if (!at) return false;
    *bytes = image.bytes + at;
    *size = dataSize;
    return true;
}

}  // namespace

PeStatus ReadPeModule(const uint8_t* bytes, size_t size, PeModule* module) {
    // Cleared first, so that an early return leaves null resources and width 0.
    std::memset(module, 0, sizeof *module);
    if (size < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') return PeNotModule;
    uint32_t pe = ReadU32(bytes + 0x3C);
    // The signature and the COFF header take 4 + 20 = 24 bytes. In a file of 100 bytes with pe at
    // 80 just 20 remain, which counts as cut short and not as a foreign format.
    if (pe > size || size - pe < 24 || std::memcmp(bytes + pe, "PE\0\0", 4) != 0)
        return pe > size || size - pe < 24 ? PeCutShort : PeNotModule;
    const uint8_t* coff = bytes + pe + 4;
    const uint16_t machine = ReadU16(coff);
    if ((machine != kMachineI386 && machine != kMachineAmd64) || !(ReadU16(coff + 18) & kDllFlag))
        return PeNot32BitDll;
    const bool wide = machine == kMachineAmd64;
    uint32_t sectionCount = ReadU16(coff + 2);
    uint32_t optionalSize = ReadU16(coff + 16);
    size_t optional = pe + 24;
    size_t sections = optional + optionalSize;
    // The data directories follow the optional header's fixed part: 96 bytes in PE32, 112 in PE32+.
    const uint32_t fixedPart = wide ? 112 : 96;
    if (optionalSize < fixedPart || sections + sectionCount * kSectionSize > size) return PeCutShort;
    if (ReadU16(bytes + optional) != (wide ? kPe32PlusMagic : kPe32Magic)) return PeNot32BitDll;
    // Set before the sections are measured, so a module reported as cut short below still tells
    // its width.
    module->width = wide ? 64 : 32;
    Image image{bytes, size, bytes + sections, sectionCount};
    size_t needed = ReadU32(bytes + optional + 60);  // SizeOfHeaders
    for (uint32_t i = 0; i < sectionCount; ++i) {
        const uint8_t* s = image.sections + i * kSectionSize;
        uint64_t end = uint64_t(ReadU32(s + 20)) + ReadU32(s + 16);
        // The sum is taken in 64 bits because two 32-bit fields can exceed 32, and is capped so
        // that it fits size_t in a 32-bit host. Sections without raw data take no bytes of the
        // file and are passed over.
        if (ReadU32(s + 16) && end > needed) needed = size_t(end < 0xFFFFFFFFu ? end : 0xFFFFFFFFu);
    }
    module->neededSize = needed;
    if (needed > size) return PeCutShort;
    // The number of directories is the last field of the fixed part, at 92 in PE32 and 108 in
    // PE32+.
    uint32_t directories = ReadU32(bytes + optional + fixedPart - 4);
    auto directory = [&](uint32_t index, uint32_t* rva, uint32_t* length) {
        *rva = *length = 0;
        // A directory must be within the declared count and also within the optional header. In
        // PE32 the resource directory ends at 96 + 8 * 3 = 120, so a header of 112 bytes yields
        // zeros for it.
        if (index >= directories || fixedPart + 8 * (index + 1) > optionalSize) return;
        *rva = ReadU32(bytes + optional + fixedPart + 8 * index);
        *length = ReadU32(bytes + optional + fixedPart + 4 + 8 * index);
    };
    uint32_t exportRva, exportSize, resourceRva, resourceSize;
    directory(kExportDirectory, &exportRva, &exportSize);
    directory(kResourceDirectory, &resourceRva, &resourceSize);
    if (resourceRva) {
        // The results can be ignored, since FindResource nulls its outputs on failure. Reading the
        // resources before the export test lets a caller see them even with PeNoEntryPoint.
        FindResource(image, resourceRva, "PARM", IDR_PARM, &module->record, &module->recordSize);
        FindResource(image, resourceRva, "PIPL", IDR_PIPL, &module->propertyList, &module->propertyListSize);
    }
    if (!exportRva || !ExportsEntryPoint(image, exportRva, exportSize)) return PeNoEntryPoint;
    if (!module->record || module->recordSize < size_t(kParmRecordSize)) return PeNoRecord;
    return PeOk;
}

// reason is written on a mismatch alone; on true it keeps what it held.
bool HostLoadsWidth(const PeModule& module, char* reason, size_t reasonSize) {
    if (module.width == kHostWidth) return true;
    std::snprintf(reason, reasonSize, "it is a %d-bit module, which the %d-bit host cannot load (bin/corvella picks "
                  "the host of a module's width)", int(module.width), int(kHostWidth));
    return false;
}

const char* PeStatusText(PeStatus status) {
    switch (status) {
    case PeOk: return "a filter module";
    case PeNotModule: return "not a Windows module";
    case PeNot32BitDll: return "not a 32-bit or 64-bit Windows DLL";
    case PeCutShort: return "the file is cut short (its sections reach past its end)";
    case PeNoEntryPoint: return "it has no entry point ENTRYPOINT1";
    case PeNoRecord: return "it has no parameter record (PARM 16)";
    }
    return "it cannot be read";
}
