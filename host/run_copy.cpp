// Writing and removing the run copy of a headless apply.
#include "host/run_copy.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/byte_order.h"
#include "files/filter_maker.h"
#include "files/filter_patch.h"
#include "host/exit_codes.h"
#include "host/file_io.h"
#include "host/module_resources.h"
#include "resources/resource_ids.h"

namespace {

// Makes a temporary copy of a filter module whose parameter record carries the values of one run,
// and removes it afterwards. MakeRunCopy reads the record from the module's file bytes, lays the
// overrides over it and has the copy written into a new folder. Each step returns an exit code and
// leaves the reason for a failure as text. The folder and path in RunCopy are emptied on failure,
// and RemoveRunCopy goes by them alone.
constexpr uint16_t kMachineI386 = 0x14C;
constexpr uint16_t kImageFileDll = 0x2000;

// MZ header, PE signature, i386 machine, DLL flag; each offset checked first.
bool IsI386Dll(const uint8_t* bytes, size_t size) {
    // The 0x40 bytes of the MZ header must be there before the PE offset at 0x3C can be read.
    if (size < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') return false;
    uint32_t pe = ReadU32(bytes + 0x3C);
    // The first test keeps the unsigned subtraction from wrapping. 24 bytes are the signature and
    // the file header, whose last field is the flags read at offset 22: with size 0x200 and pe
    // 0x1F0 only 16 remain, and the file is refused.
    if (pe > size || size - pe < 24) return false;
    if (std::memcmp(bytes + pe, "PE\0\0", 4) != 0) return false;
    return ReadU16(bytes + pe + 4) == kMachineI386 && (ReadU16(bytes + pe + 22) & kImageFileDll);
}

// ENTRYPOINT1 among the exports and the PARM 16 resource (equal to `stored`
// unless that is null), without running anything of the module.
int InspectModule(const char* path, const uint8_t* stored, char* reason, size_t reasonSize) {
    // This flag maps the module without calling its DllMain or loading the DLLs it imports.
    HMODULE module = LoadLibraryExA(path, nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (!module) {
        char text[200];
        SystemErrorText(GetLastError(), text, sizeof text);
        std::snprintf(reason, reasonSize, "cannot load the module '%s': %s", path, text);
        return ExitModuleError;
    }
    int code = ExitDone;
    const uint8_t* record;
    size_t recordSize;
    FindModuleResource(module, "PARM", IDR_PARM, &record, &recordSize);
    if (!GetProcAddress(module, "ENTRYPOINT1")) {
        std::snprintf(reason, reasonSize, "the module '%s' has no entry point ENTRYPOINT1", path);
        code = ExitModuleError;
    } else if (!record || recordSize < size_t(kParmRecordSize)) {
        std::snprintf(reason, reasonSize, "the module '%s' has no parameter record (PARM 16)", path);
        code = ExitModuleError;
    } else if (stored && std::memcmp(record, stored, size_t(kParmRecordSize)) != 0) {
        std::snprintf(reason, reasonSize,
                      "the module '%s' holds 8296 in its bytes before its parameter record, where a made filter "
                      "would be patched",
                      path);
        code = ExitModuleError;
    }
    // The record points into the mapped module, so it must not be read after this.
    FreeLibrary(module);
    return code;
}

bool MakeFreshFolder(char* folder, size_t size) {
    char temp[MAX_PATH];
    DWORD length = GetTempPathA(sizeof temp, temp);
    // A result as large as the buffer or larger is the space needed, with no path stored.
    if (length == 0 || length >= sizeof temp) return false;
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        std::snprintf(folder, size, "%sqfhost-%lu-%u", temp, (unsigned long)GetCurrentProcessId(), attempt);
        // CreateDirectoryA fails on an existing name, so success means the folder is new. Only a
        // taken name leads to another attempt, such as -1 after -0; other errors would repeat and
        // end the search.
        if (CreateDirectoryA(folder, nullptr)) return true;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}


// The copy, written as the filter maker writes a made filter.
int WriteRunCopy(const char* modulePath, const ParmRecord& record, RunCopy* copy, char* reason,
                 size_t reasonSize) {
    if (!MakeFreshFolder(copy->folder, sizeof copy->folder)) {
        std::snprintf(reason, reasonSize, "cannot make a temporary folder for the run copy of the module");
        // The buffer still holds the last name tried, which must not be taken for a folder to
        // remove.
        copy->folder[0] = 0;
        return ExitFileError;
    }
    std::snprintf(copy->path, sizeof copy->path, "%s\\%s", copy->folder, FileNamePart(modulePath));
    // Read below only when the status is MakeCannotWrite.
    PatchStatus patch;
    MakeStatus status = WriteFilterModule(modulePath, copy->path, record, &patch);
    if (status == MakeDone) return ExitDone;
    if (status == MakeCannotWrite)
        std::snprintf(reason, reasonSize, "cannot prepare a run of the module '%s': %s", modulePath,
                      PatchStatusText(patch));
    else
        std::snprintf(reason, reasonSize, "cannot write the run copy of the module '%s' in '%s'", modulePath,
                      copy->folder);
    RemoveDirectoryA(copy->folder);
    // With both strings empty, a later RemoveRunCopy does nothing.
    copy->folder[0] = 0;
    copy->path[0] = 0;
    return status == MakeCannotWrite ? ExitModuleError : ExitFileError;
}

}  // namespace

// Fills record only when it returns ExitDone; on failure the caller's record stays as it was.
int ReadModuleRecord(const char* modulePath, ParmRecord* record, char* reason, size_t reasonSize) {
    if (!FileExists(modulePath)) {
        std::snprintf(reason, reasonSize, "cannot load the module '%s': %s", modulePath,
                      FolderExists(modulePath) ? "it is a folder" : "no such file");
        return ExitModuleError;
    }
    uint8_t* bytes = nullptr;
    size_t size = 0;
    if (!ReadWholeFile(modulePath, kMaxModuleBytes, &bytes, &size, reason, reasonSize)) return ExitModuleError;
    int code = ExitDone;
    FilterPlaces places;
    // The search runs first, but its status counts only once the file has proved to be a 32-bit
    // DLL. The offsets in places are used only after PatchDone.
    PatchStatus status = FindFilterPlaces(bytes, size, &places);
    if (!IsI386Dll(bytes, size)) {
        std::snprintf(reason, reasonSize, "cannot load the module '%s': not a 32-bit Windows DLL", modulePath);
        code = ExitModuleError;
    } else if (status != PatchDone) {
        // A missing entry point or record is the clearer reason.
        code = InspectModule(modulePath, nullptr, reason, reasonSize);
        // The module has both its entry point and its record, so the failed search itself becomes
        // the reason. The code is an error either way.
        if (code == ExitDone)
            std::snprintf(reason, reasonSize, "cannot prepare a run of the module '%s': %s", modulePath,
                          PatchStatusText(status));
        code = ExitModuleError;
    } else {
        code = InspectModule(modulePath, bytes + places.record, reason, reasonSize);
        // The record is taken from the file's bytes, and must be copied before they are freed.
        if (code == ExitDone) std::memcpy(record, bytes + places.record, sizeof *record);
    }
    std::free(bytes);
    return code;
}

void CopyText(char* field, size_t fieldSize, const char* text) {
    size_t length = std::strlen(text);
    // Text that is too long is cut to leave room for the zero: 10 characters in a field of 8
    // become 7. A fieldSize of 0 would wrap here, so it must be at least 1.
    if (length >= fieldSize) length = fieldSize - 1;
    std::memcpy(field, text, length);
    field[length] = 0;  // the bytes behind the zero keep what they held
}

// A null formula or a negative slider value means no override, and the module's own value stays. 0
// is a real slider value.
void PutRunValues(const RunOverrides& overrides, ParmRecord* record) {
    for (int i = 0; i < kFormulaCount; ++i)
        if (overrides.formula[i]) CopyText(record->formula[i], sizeof record->formula[i], overrides.formula[i]);
    for (int i = 0; i < kSliderCount; ++i)
        if (overrides.slider[i] >= 0) record->sliderValue[i] = overrides.slider[i];
}

// The two flags are set whatever the module's record held; PutRunValues alone leaves them as they
// are.
void ApplyOverrides(const RunOverrides& overrides, ParmRecord* record) {
    PutRunValues(overrides, record);
    record->isStandalone = 1;
    record->hasDialog = 0;
}

int MakeRunCopy(const char* modulePath, const RunOverrides& overrides, RunCopy* copy, char* reason,
                size_t reasonSize) {
    // Emptied before anything can fail, so that RemoveRunCopy may be called after each outcome.
    copy->folder[0] = 0;
    copy->path[0] = 0;
    static ParmRecord record;
    int code = ReadModuleRecord(modulePath, &record, reason, reasonSize);
    if (code != ExitDone) return code;
    ApplyOverrides(overrides, &record);
    return WriteRunCopy(modulePath, record, copy, reason, reasonSize);
}

void RemoveRunCopy(RunCopy* copy) {
    // The file goes first, because RemoveDirectoryA removes only an empty folder. Emptying the
    // strings makes a second call harmless.
    if (copy->path[0]) DeleteFileA(copy->path);
    if (copy->folder[0]) RemoveDirectoryA(copy->folder);
    copy->path[0] = 0;
    copy->folder[0] = 0;
}
