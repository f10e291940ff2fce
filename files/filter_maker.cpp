// The filter maker's copy: read, patch in memory, write whole.
#include "files/filter_maker.h"

#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "files/replace_file.h"

namespace {

constexpr size_t kPartSize = 256;

// first and then second into out, cut to its size (the module keeps to the
// C runtime's plain string calls).
void Join(char* out, size_t size, const char* first, const char* second) {
    size_t length = 0;
    for (const char* part : {first, second})
        for (; *part && length + 1 < size; ++part) out[length++] = *part;
    out[length] = 0;
}

}  // namespace

void FolderOfPath(const char* path, char folder[kMakerPathSize]) {
    char drive[4], directory[kPartSize], name[kPartSize], extension[kPartSize];
    folder[0] = 0;
    if (std::strlen(path) >= kMakerPathSize) return;
    _splitpath(path, drive, directory, name, extension);
    _makepath(folder, drive, directory, nullptr, nullptr);
}

void FilterFilePaths(const char* folder, const char* typedName, char target[kMakerPathSize],
                     char shown[kMakerPathSize]) {
    char drive[4], directory[kPartSize], base[kPartSize], extension[kPartSize];
    char typed[kPartSize];
    Join(typed, sizeof typed, typedName, "");
    _splitpath(typed, drive, directory, base, extension);
    Join(shown, kMakerPathSize, base, ".qfl");
    Join(target, kMakerPathSize, folder, shown);
}

MakeStatus WriteFilterModule(const char* modulePath, const char* targetPath, const ParmRecord& record,
                             PatchStatus* patch, bool replace) {
    if (patch) *patch = PatchDone;
    // Replacing the running module's own file would change it under its user.
    if (IsSameFile(modulePath, targetPath)) return MakeCannotCreate;
    uint8_t* bytes = nullptr;
    size_t size = 0;
    if (!ReadFileBytes(modulePath, kMaxModuleBytes, &bytes, &size)) return MakeCannotCreate;
    FilterPlaces places;
    PatchStatus patched = PatchFilter(bytes, size, record, &places);
    MakeStatus status = MakeCannotWrite;
    if (patched == PatchDone) {
        ReplaceStatus written = WriteFileAtomically(targetPath, bytes, size, replace ? ReplaceByNewFile : NewFileOnly);
        status = written == Replaced ? MakeDone : written == ReplaceTargetExists ? MakeTargetExists : MakeCannotCreate;
    }
    if (patch) *patch = patched;
    std::free(bytes);
    return status;
}
