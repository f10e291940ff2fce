// Writing and removing the run copy of a headless apply.
#include "host/session/run_copy.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/filter_maker.h"
#include "files/filter_patch.h"
#include "host/exit_codes.h"
#include "host/file_io.h"
#include "host/session/module_file.h"
#include "host/session/pe_file.h"

namespace {

// Gives a headless run its own patched copy of a module in a temporary folder and clears it away
// afterwards. MakeRunCopy reads the stored record, applies the overrides and has WriteRunCopy
// create the folder and the file. An open lock file in the folder tells other runs that it is in
// use, and making a new folder first sweeps out those whose lock is gone. The caller passes the
// same RunCopy to RemoveRunCopy once the module is unloaded.
constexpr char kCopyPrefix[] = "qfhost-";
constexpr char kOwnerFile[] = "owner.lock";

// A copy's folder holds its lock file open, without sharing, for as long as
// the run lasts; the file goes when its handle closes, also when the process
// is killed. A folder whose lock can be deleted belongs to no running process.
void RemoveStaleCopies(const char* temp) {
    char pattern[MAX_PATH];
    std::snprintf(pattern, sizeof pattern, "%s%s*", temp, kCopyPrefix);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        char folder[MAX_PATH], file[MAX_PATH];
        std::snprintf(folder, sizeof folder, "%s%s", temp, found.cFileName);
        std::snprintf(file, sizeof file, "%s\\%s", folder, kOwnerFile);
        // A missing lock counts as stale too: it went with its process, or was never made. Other
        // errors mean that the folder is left alone.
        if (!DeleteFileA(file) && GetLastError() != ERROR_FILE_NOT_FOUND) continue;  // in use
        char inside[MAX_PATH];
        std::snprintf(inside, sizeof inside, "%s\\*", folder);
        WIN32_FIND_DATAA entry;
        HANDLE files = FindFirstFileA(inside, &entry);
        if (files != INVALID_HANDLE_VALUE) {
            do {
                // This also passes over the entries . and .. of the folder itself. A real
                // subfolder stays, and RemoveDirectoryA then fails, as it removes empty folders
                // alone.
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
                std::snprintf(file, sizeof file, "%s\\%s", folder, entry.cFileName);
                DeleteFileA(file);
            } while (FindNextFileA(files, &entry));
            // Closed before the folder is removed, since an open search would keep hold of it.
            FindClose(files);
        }
        RemoveDirectoryA(folder);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

bool MakeFreshFolder(RunCopy* copy) {
    char temp[MAX_PATH];
    DWORD length = GetTempPathA(sizeof temp, temp);
    if (length == 0 || length >= sizeof temp) return false;
    RemoveStaleCopies(temp);
    // Names are built from the process id and the attempt, such as qfhost-1234-0. Running
    // processes have different ids, so the attempts step past folders that an earlier process with
    // this id left behind.
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        std::snprintf(copy->folder, sizeof copy->folder, "%s%s%lu-%u", temp, kCopyPrefix,
                      (unsigned long)GetCurrentProcessId(), attempt);
        if (!CreateDirectoryA(copy->folder, nullptr)) {
            // Other errors, such as a missing right to write there, would come back at the next
            // name as well, so the search ends.
            if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
            continue;
        }
        char lock[MAX_PATH];
        std::snprintf(lock, sizeof lock, "%s\\%s", copy->folder, kOwnerFile);
        // Share mode 0 makes another run's DeleteFileA fail while the handle is open, and
        // FILE_FLAG_DELETE_ON_CLOSE has Windows remove the file even after a crash. The handle
        // must therefore stay open until RemoveRunCopy.
        HANDLE owner = CreateFileA(lock, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (owner != INVALID_HANDLE_VALUE) {
            copy->owner = owner;
            return true;
        }
        RemoveDirectoryA(copy->folder);  // taken as stale by another run in the meantime
    }
    return false;
}

// The copy, written as the filter maker writes a made filter.
int WriteRunCopy(const char* modulePath, const ParmRecord& record, RunCopy* copy, char* reason,
                 size_t reasonSize) {
    if (!MakeFreshFolder(copy)) {
        std::snprintf(reason, reasonSize, "cannot make a temporary folder for the run copy of the module");
        // The last name tried may be a folder of another run; emptying the field keeps
        // RemoveRunCopy from touching it.
        copy->folder[0] = 0;
        return ExitFileError;
    }
    char source[MAX_PATH];
    AnsiPathOf(modulePath, source, sizeof source);
    // The copy keeps the module's file name, unless Windows takes that for a
    // device (nul.qfl): the ANSI calls that write and remove it would reach
    // the device.
    const char* name = IsDeviceName(source) ? "filter.qfl" : FileNamePart(source);
    std::snprintf(copy->path, sizeof copy->path, "%s\\%s", copy->folder, name);
    PatchStatus patch;
    MakeStatus status = WriteFilterModule(source, copy->path, record, &patch);
    if (status == MakeDone) return ExitDone;
    if (status == MakeCannotWrite)
        std::snprintf(reason, reasonSize, "cannot prepare a run of the module '%s': %s", modulePath,
                      PatchStatusText(patch));
    else
        std::snprintf(reason, reasonSize, "cannot write the run copy of the module '%s' in '%s'", modulePath,
                      copy->folder);
    // Called after the message is written, because it empties copy->folder, which the message
    // prints.
    RemoveRunCopy(copy);
    return status == MakeCannotWrite ? ExitModuleError : ExitFileError;
}

}  // namespace

// Reads the file twice over in memory: ReadModuleFile finds the record through the resource
// directory, FindFilterPlaces where a patch would go, and the two must hold the same bytes.
// *record is written on success alone.
int ReadModuleRecord(const char* modulePath, ParmRecord* record, char* reason, size_t reasonSize) {
    uint8_t* bytes = nullptr;
    size_t size = 0;
    PeModule module;
    int code = ReadModuleFile(modulePath, &bytes, &size, &module, reason, reasonSize);
    if (code != ExitDone) return code;
    // The record the module uses must be the one where a made filter is patched.
    FilterPlaces places;
    const PatchStatus status = FindFilterPlaces(bytes, size, &places);
    if (status != PatchDone) {
        std::snprintf(reason, reasonSize, "cannot prepare a run of the module '%s': %s", modulePath,
                      PatchStatusText(status));
        code = ExitModuleError;
    } else if (std::memcmp(module.record, bytes + places.record, size_t(kParmRecordSize)) != 0) {
        std::snprintf(reason, reasonSize,
                      "the module '%s' holds 8296 in its bytes before its parameter record, where a made filter "
                      "would be patched",
                      modulePath);
        code = ExitModuleError;
    } else {
        std::memcpy(record, bytes + places.record, sizeof *record);
    }
    // module.record points into these bytes, so they are freed after the comparison and the copy.
    std::free(bytes);
    return code;
}

// fieldSize must be at least 1, or fieldSize - 1 would wrap. In a field of 4, abcdef becomes abc
// and a zero.
void CopyText(char* field, size_t fieldSize, const char* text) {
    size_t length = std::strlen(text);
    if (length >= fieldSize) length = fieldSize - 1;
    std::memcpy(field, text, length);
    field[length] = 0;  // the bytes behind the zero keep what they held
}

void PutRunValues(const RunOverrides& overrides, ParmRecord* record) {
    for (int i = 0; i < kFormulaCount; ++i)
        if (overrides.formula[i]) CopyText(record->formula[i], sizeof record->formula[i], overrides.formula[i]);
    // Zero is a real slider value, so the stored one is kept for negative numbers and not for 0.
    for (int i = 0; i < kSliderCount; ++i)
        if (overrides.slider[i] >= 0) record->sliderValue[i] = overrides.slider[i];
}

void ApplyOverrides(const RunOverrides& overrides, ParmRecord* record) {
    PutRunValues(overrides, record);
    record->isStandalone = 1;
    record->hasDialog = 0;
}

int MakeRunCopy(const char* modulePath, const RunOverrides& overrides, RunCopy* copy, char* reason,
                size_t reasonSize) {
    // Cleared before anything can fail, so RemoveRunCopy finds nothing to do after an early
    // return.
    copy->folder[0] = 0;
    copy->path[0] = 0;
    copy->owner = nullptr;
    // Static storage keeps the record off the stack, but calls share it, so two threads must not
    // be in here at once.
    static ParmRecord record;
    int code = ReadModuleRecord(modulePath, &record, reason, reasonSize);
    if (code != ExitDone) return code;
    ApplyOverrides(overrides, &record);
    return WriteRunCopy(modulePath, record, copy, reason, reasonSize);
}

// The order matters: the copy is deleted, closing the handle makes the lock file go, and then the
// folder is empty and can be removed. The cleared fields make a second call harmless.
void RemoveRunCopy(RunCopy* copy) {
    if (copy->path[0]) DeleteFileA(copy->path);
    if (copy->owner) CloseHandle(copy->owner);
    copy->owner = nullptr;
    if (copy->folder[0]) RemoveDirectoryA(copy->folder);
    copy->path[0] = 0;
    copy->folder[0] = 0;
}
