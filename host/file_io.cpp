// Whole-file reading and replacing writes, through the files layer, with a
// reason for the user.
#include "host/file_io.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/replace_file.h"

namespace {

void SetReason(char* reason, size_t reasonSize, const char* what, const char* path, DWORD error) {
    char text[200];
    SystemErrorText(error, text, sizeof text);
    std::snprintf(reason, reasonSize, "cannot %s '%s': %s", what, path, text);
}

}  // namespace

void SystemErrorText(uint32_t error, char* text, size_t textSize) {
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                  text, DWORD(textSize), nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.'))
        text[--length] = 0;
    if (length == 0) std::snprintf(text, textSize, "system error %u", unsigned(error));
}

const char* FileNamePart(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/' || *p == '\\' || *p == ':') name = p + 1;
    }
    return name;
}

bool FileExists(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void ExecutableFolder(char* folder, size_t folderSize) {
    DWORD length = GetModuleFileNameA(nullptr, folder, DWORD(folderSize));
    if (length == 0 || length >= folderSize) length = 0;
    folder[length] = 0;
    folder[FileNamePart(folder) - folder] = 0;
}

void ModulePathOrDefault(const char* given, char* path, size_t pathSize) {
    if (given) {
        std::snprintf(path, pathSize, "%s", given);
        return;
    }
    char folder[MAX_PATH];
    ExecutableFolder(folder, sizeof folder);
    std::snprintf(path, pathSize, "%sCorvella.qfl", folder);
}

bool ReadWholeFile(const char* path, size_t maxSize, uint8_t** bytes, size_t* size, char* reason,
                   size_t reasonSize) {
    *bytes = nullptr;
    *size = 0;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) {
        SetReason(reason, reasonSize, "open", path, GetLastError());
        return false;
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        std::snprintf(reason, reasonSize, "cannot read '%s': it is a folder", path);
        return false;
    }
    uint64_t length = uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    if (length > maxSize) {
        std::snprintf(reason, reasonSize, "cannot read '%s': %llu bytes is more than the %u this host reads", path,
                      (unsigned long long)length, unsigned(maxSize));
        return false;
    }
    if (ReadFileBytes(path, maxSize, bytes, size)) return true;
    SetReason(reason, reasonSize, "read", path, GetLastError());
    return false;
}

bool WriteFileReplacing(const char* path, const uint8_t* bytes, size_t size, char* reason, size_t reasonSize) {
    switch (WriteFileAtomically(path, bytes, size, false)) {
    case Replaced: return true;
    case ReplaceCannotCreate:
        std::snprintf(reason, reasonSize, "cannot create '%s': no file can be made in its folder", path);
        return false;
    case ReplaceCannotWrite:
        std::snprintf(reason, reasonSize, "cannot write '%s': the disk may be full", path);
        return false;
    case ReplaceCannotMove:
        std::snprintf(reason, reasonSize, "cannot replace '%s': it is read-only, a folder or in use", path);
        return false;
    }
    return false;
}
