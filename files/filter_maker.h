// Making a standalone filter: a copy of a module file with the filter's
// title, category and parameter record patched in, written whole or not at
// all. The module's Make command and the host's make and headless runs all
// write their modules through WriteFilterModule.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/filter_patch.h"
#include "records/parm_record.h"

constexpr size_t kMakerPathSize = 260;
constexpr size_t kMaxModuleBytes = size_t(64) << 20;

enum MakeStatus {
    MakeDone = 0,
    MakeCannotCreate,  // the copy cannot be made at the target (messages 2007, 2008)
    MakeCannotWrite,   // the copy cannot be patched (message 2009)
    MakeTargetExists,  // a file is at the target and replacing was not asked for
};

// The folder of a file's path with its trailing separator (drive and folder
// of _splitpath joined again); empty when the path has none.
void FolderOfPath(const char* path, char folder[kMakerPathSize]);

// The file a typed filter name gives: its drive, folders and extension are
// dropped («sub\Ripple» gives «Ripple», «my.filter» gives «my») and ".qfl"
// added. target is that name in folder (which ends in its separator or is
// empty); shown is the name alone, as the messages show it.
void FilterFilePaths(const char* folder, const char* typedName, char target[kMakerPathSize],
                     char shown[kMakerPathSize]);

// Writes the module at modulePath, patched with record (as given) and its
// title and category, to targetPath, replacing a file there (with replace
// false a file there, even one made meanwhile, is kept); the new file's
// three time stamps are the moment of making. The module's own file is
// never replaced. On failure nothing new is left and an earlier file at
// targetPath is as it was; *patch (when not null) tells why patching failed.
MakeStatus WriteFilterModule(const char* modulePath, const char* targetPath, const ParmRecord& record,
                             PatchStatus* patch, bool replace = true);
