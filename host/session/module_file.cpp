/*
 * Reads a module's file into memory and hands it to the caller only when it parses as a PE module
 * of a width this host loads; each check that fails gives its own reason and leaves no block
 * behind.
 */
#include "host/session/module_file.h"

#include <cstdio>
#include <cstdlib>

#include "files/filter_maker.h"
#include "host/exit_codes.h"
#include "host/file_io.h"

int ReadModuleFile(const char* path, uint8_t** bytes, size_t* size, PeModule* module, char* reason,
                   size_t reasonSize) {
    *bytes = nullptr;
    *size = 0;
    if (!FileExists(path)) {
        std::snprintf(reason, reasonSize, "cannot load the module '%s': %s", path,
                      FolderExists(path) ? "it is a folder" : "no such file");
        return ExitModuleError;
    }
    uint8_t* data = nullptr;
    size_t length = 0;
    if (!ReadWholeFile(path, kMaxModuleBytes, &data, &length, reason, reasonSize)) return ExitModuleError;
    const PeStatus status = ReadPeModule(data, length, module);
    char why[200];
    // The width is asked only of a file that parsed, so `why` holds a text only when status is
    // PeOk.
    if (status != PeOk || !HostLoadsWidth(*module, why, sizeof why)) {
        std::snprintf(reason, reasonSize, "cannot load the module '%s': %s", path,
                      status != PeOk ? PeStatusText(status) : why);
        std::free(data);
        return ExitModuleError;
    }
    *bytes = data;
    *size = length;
    return ExitDone;
}
