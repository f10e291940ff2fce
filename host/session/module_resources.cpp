// Finding a module's resources by type and id.
#include "host/session/module_resources.h"

#include <windows.h>

#include "resources/resource_ids.h"

namespace {

constexpr const char* kTableTypes[] = {"OPER", "FUNC", "SYNM"};

}  // namespace

// The bytes lie inside the loaded module: the caller frees nothing and must not use them after the
// module is unloaded. When nothing is found, the pointer is null and the size 0.
bool FindModuleResource(void* module, const char* type, int id, const uint8_t** bytes, size_t* size) {
    HMODULE handle = static_cast<HMODULE>(module);
    HRSRC info = FindResourceA(handle, MAKEINTRESOURCEA(id), type);
    HGLOBAL data = info ? LoadResource(handle, info) : nullptr;
    *bytes = data ? static_cast<const uint8_t*>(LockResource(data)) : nullptr;
    *size = *bytes ? SizeofResource(handle, info) : 0;
    return *bytes != nullptr;
}

// All three table types must be present under the same id; the first one missing settles the
// answer.
bool HasFormulaTables(void* module) {
    for (const char* type : kTableTypes) {
        const uint8_t* bytes;
        size_t size;
        if (!FindModuleResource(module, type, IDR_TABLES, &bytes, &size)) return false;
    }
    return true;
}
