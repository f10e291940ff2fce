// A filter module's file as the host reads it before it loads or copies the
// module: there, no folder, within the size of a module, and a module that
// could run as a filter (host/session/pe_file.h) in this host: one of its width.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/session/pe_file.h"

// Returns an exit code, with "cannot load the module 'M': ..." in reason on
// a failure (nothing allocated then). On ExitDone *bytes is a new malloc
// block of *size bytes and *module points into it.
int ReadModuleFile(const char* path, uint8_t** bytes, size_t* size, PeModule* module, char* reason,
                   size_t reasonSize);
