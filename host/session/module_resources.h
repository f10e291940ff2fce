// The host's one lookup of a module's resources: the property list, the
// parameter record and the formula tables, read without running the module.
#pragma once

#include <cstddef>
#include <cstdint>

// The bytes of resource `type` `id` of a loaded module (HMODULE, also one
// loaded as a data file); false, with *bytes null and *size 0, when the
// module lacks it.
bool FindModuleResource(void* module, const char* type, int id, const uint8_t** bytes, size_t* size);
// Whether the module carries all three formula tables (OPER, FUNC, SYNM).
bool HasFormulaTables(void* module);
