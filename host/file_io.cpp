// Whole-file reading and replacing writes on Win32 files.
#include "host/file_io.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void SetReason(char* reason, size_t reasonSize, const char* what, const char* path, DWORD error) {
    char text[200];
    SystemErrorText(error, text, sizeof text);
    std::snprintf(reason, reasonSize, "cannot %s '%s': %s", what, path, text);
}

bool WriteAll(HANDLE file, const uint8_t* bytes, size_t size) {
    while (size > 0) {
        DWORD chunk = size > 0x1000000 ? 0x1000000 : DWORD(size);
        DWORD written = 0;
        if (!WriteFile(file, bytes, chunk, &written, nullptr) || written != chunk) return false;
        bytes += chunk;
        size -= chunk;
    }
    return true;
}

// Messages name `shown`, the file the user asked for.
bool WriteTo(const char* path, const char* shown, DWORD disposition, const uint8_t* bytes, size_t size,
             char* reason, size_t reasonSize) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        SetReason(reason, reasonSize, "create", shown, GetLastError());
        return false;
    }
    bool ok = WriteAll(file, bytes, size);
    DWORD error = GetLastError();
    if (!CloseHandle(file)) ok = false;
    if (!ok) {
        DeleteFileA(path);
        SetReason(reason, reasonSize, "write", shown, error);
    }
    return ok;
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
    if (FolderExists(path)) {
        std::snprintf(reason, reasonSize, "cannot read '%s': it is a folder", path);
        return false;
    }
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        SetReason(reason, reasonSize, "open", path, GetLastError());
        return false;
    }
    LARGE_INTEGER length;
    if (!GetFileSizeEx(file, &length)) {
        SetReason(reason, reasonSize, "read", path, GetLastError());
        CloseHandle(file);
        return false;
    }
    if (uint64_t(length.QuadPart) > maxSize) {
        std::snprintf(reason, reasonSize, "cannot read '%s': %lld bytes is more than the %u this host reads", path,
                      (long long)length.QuadPart, unsigned(maxSize));
        CloseHandle(file);
        return false;
    }
    size_t total = size_t(length.QuadPart);
    uint8_t* data = static_cast<uint8_t*>(std::malloc(total ? total : 1));
    if (!data) {
        std::snprintf(reason, reasonSize, "cannot read '%s': out of memory", path);
        CloseHandle(file);
        return false;
    }
    size_t done = 0;
    while (done < total) {
        DWORD chunk = total - done > 0x1000000 ? 0x1000000 : DWORD(total - done);
        DWORD got = 0;
        if (!ReadFile(file, data + done, chunk, &got, nullptr) || got == 0) {
            SetReason(reason, reasonSize, "read", path, GetLastError());
            std::free(data);
            CloseHandle(file);
            return false;
        }
        done += got;
    }
    CloseHandle(file);
    *bytes = data;
    *size = total;
    return true;
}

bool WriteNewFile(const char* path, const uint8_t* bytes, size_t size, char* reason, size_t reasonSize) {
    return WriteTo(path, path, CREATE_NEW, bytes, size, reason, reasonSize);
}

bool WriteFileReplacing(const char* path, const uint8_t* bytes, size_t size, char* reason, size_t reasonSize) {
    char temporary[MAX_PATH + 40];
    size_t folderLength = size_t(FileNamePart(path) - path);
    if (folderLength + 40 >= sizeof temporary || std::strlen(path) >= MAX_PATH) {
        std::snprintf(reason, reasonSize, "cannot write '%s': the path is too long", path);
        return false;
    }
    std::memcpy(temporary, path, folderLength);
    std::snprintf(temporary + folderLength, sizeof temporary - folderLength, ".qfhost-%lu-%lu.tmp",
                  (unsigned long)GetCurrentProcessId(), (unsigned long)GetTickCount());
    if (!WriteTo(temporary, path, CREATE_NEW, bytes, size, reason, reasonSize)) return false;
    if (!MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING)) {
        SetReason(reason, reasonSize, "write", path, GetLastError());
        DeleteFileA(temporary);
        return false;
    }
    return true;
}
