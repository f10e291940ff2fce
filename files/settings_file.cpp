// Settings files through Win32 files.
#include "files/settings_file.h"

#include <windows.h>

#include "files/replace_file.h"
#include "files/settings_codec.h"
#include "resources/resource_ids.h"

namespace {

// Saving builds the complete text in memory before the target file is touched, while loading
// streams the open file through ReadHandle into the codec. ReadHandle's 0 means both end and
// error, so a short file and a failed read give the same message.
size_t ReadHandle(void* context, uint8_t* bytes, size_t size) {
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(context), bytes, DWORD(size), &got, nullptr)) return 0;
    return got;
}

}  // namespace

int16_t SaveSettingsFile(const char* path, const ParmRecord& record) {
    // Static storage keeps these 17313 bytes off the stack; calls share the buffer and must not
    // overlap.
    static SettingsText text;
    if (WriteSettings(&text, record) != 0) return IDS_SETTINGS_WRITE_FAILED;
    switch (WriteFileAtomically(path, text.bytes, text.length, ReplaceInPlace)) {
    case Replaced: return 0;
    case ReplaceCannotWrite: return IDS_SETTINGS_WRITE_FAILED;
    default: return IDS_SETTINGS_OPEN_FAILED;
    }
}

int16_t LoadSettingsFile(const char* path, ParmRecord* record) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return IDS_SETTINGS_OPEN_FAILED;
    static LineSource source;
    // The fresh value resets at and filled, dropping bytes buffered from an earlier file.
    source = LineSource{ReadHandle, file, {}, 0, 0};
    int16_t status = ReadSettings(&source, record);
    CloseHandle(file);
    return status == 0 ? 0 : IDS_SETTINGS_READ_FAILED;
}
