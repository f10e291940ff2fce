// Copies a resource of the module into a new memory block.
#include <windows.h>

#include <cstring>

#include "platform/module_globals.h"
#include "platform/platform.h"

// Finds a resource by type and id and copies its bytes into a NewPtr block, so the result does not
// depend on the module staying loaded; a failure at any step gives null.
void* LoadResourceCopy(uint32_t type, int16_t id) {
    return LoadResourceCopyFrom(moduleInstance, type, id);
}

void* LoadResourceCopyFrom(void* from, uint32_t type, int16_t id) {
    // Unpacks the code from the top byte down into a terminated string: 0x5041524D becomes "PARM".
    char typeName[5] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type), 0};
    HMODULE module = static_cast<HMODULE>(from);
    HRSRC info = FindResourceA(module, MAKEINTRESOURCEA(uint16_t(id)), typeName);
    if (!info) return nullptr;
    DWORD size = SizeofResource(module, info);
    HGLOBAL handle = LoadResource(module, info);
    if (!handle) return nullptr;
    const void* data = LockResource(handle);
    if (!data) {
        FreeResource(handle);
        return nullptr;
    }
    void* copy = NewPtr(int32_t(size));
    if (copy) std::memcpy(copy, data, size);
    FreeResource(handle);
    return copy;
}
