// Whole-file writes through a temporary file, and whole-file reads.
#include "files/replace_file.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

// Another process may hold the target for a moment (a writer beside this
// one, a reader): renames are tried again for about five seconds.
constexpr DWORD kBusyPause = 20;
constexpr int kBusyTries = 250;

// The folder part of path with its separator, or "." when it has none.
void FolderOf(const char* path, char* folder, size_t size) {
    size_t cut = 0;
    for (size_t i = 0; path[i]; ++i)
        if (path[i] == '\\' || path[i] == '/' || path[i] == ':') cut = i + 1;
    if (cut == 0 || cut >= size) {
        std::strcpy(folder, ".");
        return;
    }
    std::memcpy(folder, path, cut);
    folder[cut] = 0;
}

bool WriteAll(HANDLE file, const uint8_t* bytes, size_t size) {
    while (size > 0) {
        DWORD chunk = size > 0x100000 ? 0x100000 : DWORD(size);
        DWORD written = 0;
        if (!WriteFile(file, bytes, chunk, &written, nullptr) || written != chunk) return false;
        bytes += chunk;
        size -= chunk;
    }
    return true;
}

void StampNow(HANDLE file) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    SetFileTime(file, &now, &now, &now);
}

// Rewrites an existing file where it is, so that it keeps what it is (its
// permissions, the file a link leads to). *touched tells whether its bytes
// were reached before a failure; when they were not, it is as it was.
bool RewriteInPlace(const char* path, const uint8_t* bytes, size_t size, bool* touched) {
    *touched = false;
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    *touched = true;
    bool ok = WriteAll(file, bytes, size) && SetEndOfFile(file) && FlushFileBuffers(file);
    return CloseHandle(file) && ok;
}

bool Identity(const char* path, BY_HANDLE_FILE_INFORMATION* info) {
    HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(file, info);
    CloseHandle(file);
    return ok;
}

using MoveFileExCall = BOOL(WINAPI*)(const char* from, const char* to, DWORD flags);

// MoveFileExA is not in the kernel of the Windows 95 family: there the
// earlier file steps aside under a free name of the folder, the new one
// takes its name, and the earlier one comes back if that fails.
bool MoveReplacing(const char* from, const char* to, const char* folder) {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
#ifdef REPLACE_FILE_WITHOUT_MOVE_FILE_EX  // built so, the test of the fallback runs it here
    kernel = nullptr;
#endif
    auto moveFileEx = reinterpret_cast<MoveFileExCall>(
        reinterpret_cast<void*>(kernel ? GetProcAddress(kernel, "MoveFileExA") : nullptr));
    if (moveFileEx && moveFileEx(from, to, MOVEFILE_REPLACE_EXISTING)) return true;
    if (moveFileEx && GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) return false;
    if (GetFileAttributesA(to) == INVALID_FILE_ATTRIBUTES) return MoveFileA(from, to) != 0;
    char aside[MAX_PATH];
    if (!GetTempFileNameA(folder, "~cv", 0, aside) || !DeleteFileA(aside) || !MoveFileA(to, aside)) return false;
    if (!MoveFileA(from, to)) {
        MoveFileA(aside, to);
        return false;
    }
    DeleteFileA(aside);
    return true;
}

// The temporary file moved to path, again while another process holds the
// target for a moment; a file there is replaced only when replace is set.
// *exists tells that a file there stopped a move that may not replace.
bool MoveIntoPlace(const char* temporary, const char* path, const char* folder, bool replace, bool* exists) {
    *exists = false;
    for (int attempt = 0; attempt < kBusyTries; ++attempt) {
        if (replace ? MoveReplacing(temporary, path, folder) : MoveFileA(temporary, path) != 0) return true;
        DWORD error = GetLastError();
        if (!replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
            *exists = true;
            return false;
        }
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return false;
        Sleep(kBusyPause);
    }
    return false;
}

}  // namespace

ReplaceStatus WriteFileAtomically(const char* path, const void* bytes, size_t size, ReplaceMode mode) {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
        return ReplaceCannotMove;
    if (attributes != INVALID_FILE_ATTRIBUTES && mode == NewFileOnly) return ReplaceTargetExists;
    char folder[MAX_PATH];
    char temporary[MAX_PATH];
    FolderOf(path, folder, sizeof folder);
    // Creates the file under a name of its own, so that no other is touched.
    if (std::strlen(folder) > MAX_PATH - 14 || !GetTempFileNameA(folder, "~cv", 0, temporary))
        return ReplaceCannotCreate;
    HANDLE file = CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DeleteFileA(temporary);
        return ReplaceCannotCreate;
    }
    bool written = WriteAll(file, static_cast<const uint8_t*>(bytes), size) && FlushFileBuffers(file);
    if (written && mode != ReplaceInPlace) StampNow(file);
    if (!CloseHandle(file)) written = false;
    if (!written) {
        DeleteFileA(temporary);
        return ReplaceCannotWrite;
    }
    // Rewritten in place, an earlier file that was cut short on the way is
    // replaced by the complete copy.
    bool touched = false;
    if (mode == ReplaceInPlace && attributes != INVALID_FILE_ATTRIBUTES &&
        RewriteInPlace(path, static_cast<const uint8_t*>(bytes), size, &touched)) {
        DeleteFileA(temporary);
        return Replaced;
    }
    bool exists = false;
    if (!MoveIntoPlace(temporary, path, folder, mode != NewFileOnly, &exists)) {
        if (!touched) DeleteFileA(temporary);
        return exists ? ReplaceTargetExists : ReplaceCannotMove;
    }
    return Replaced;
}

bool ReadFileBytes(const char* path, size_t maxSize, uint8_t** bytes, size_t* size) {
    *bytes = nullptr;
    *size = 0;
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD high = 0;
    DWORD low = GetFileSize(file, &high);
    uint8_t* data = nullptr;
    bool ok = !(low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) && high == 0 && low <= maxSize;
    size_t total = ok ? size_t(low) : 0;
    if (ok) data = static_cast<uint8_t*>(std::malloc(total ? total : 1));
    ok = ok && data;
    for (size_t done = 0; ok && done < total;) {
        DWORD chunk = total - done > 0x100000 ? 0x100000 : DWORD(total - done);
        DWORD got = 0;
        ok = ReadFile(file, data + done, chunk, &got, nullptr) && got > 0;
        done += got;
    }
    CloseHandle(file);
    if (!ok) {
        std::free(data);
        return false;
    }
    *bytes = data;
    *size = total;
    return true;
}

bool IsSameFile(const char* a, const char* b) {
    BY_HANDLE_FILE_INFORMATION x, y;
    if (!Identity(a, &x) || !Identity(b, &y)) return false;
    return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}
