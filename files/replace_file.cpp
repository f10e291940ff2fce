// Whole-file writes through a temporary file, and whole-file reads.
#include "files/replace_file.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "files/replace_steps.h"

namespace {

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

void StampNow(HANDLE file) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    SetFileTime(file, &now, &now, &now);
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

// The replacing steps over the ANSI calls, which the Windows 95 family has
// too: a temporary file made by GetTempFileNameA, flushed, stamped with the
// time of writing when it is to take the earlier file's place; an earlier
// file rewritten in place without a lock.
struct AnsiCalls {
    using Target = const char*;
    struct Path {
        char text[MAX_PATH];
    };
    static constexpr DWORD kChunk = 0x100000;

    bool MakeTemporary(const Target&, Path* temporary) const {
        // Creates the file under a name of its own, so that no other is touched.
        return std::strlen(folder) <= MAX_PATH - 14 && GetTempFileNameA(folder, "~cv", 0, temporary->text);
    }
    HANDLE CreateTemporary(const Path& temporary, DWORD* error) const {
        HANDLE file = CreateFileA(temporary.text, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            *error = GetLastError();
            DeleteFileA(temporary.text);
        }
        return file;
    }
    bool FinishTemporary(HANDLE file, DWORD* error) const {
        if (!FlushFileBuffers(file)) {
            *error = GetLastError();
            return false;
        }
        if (stampNow) StampNow(file);
        return true;
    }
    bool Abandon() const { return false; }
    HANDLE OpenInPlace(const Target& target, DWORD* error) const {
        HANDLE file = CreateFileA(target, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) *error = GetLastError();
        return file;
    }
    bool Hold(HANDLE, DWORD*) const { return true; }
    void Release(HANDLE) const {}
    bool FinishInPlace(HANDLE file, DWORD* error) const {
        if (FlushFileBuffers(file)) return true;
        *error = GetLastError();
        return false;
    }
    bool MoveOnce(const Path& from, const Target& to) const {
        return replace ? MoveReplacing(from.text, to, folder) : MoveFileA(from.text, to) != 0;
    }
    void Delete(const Path& path) const { DeleteFileA(path.text); }

    const char* folder = nullptr;
    bool stampNow = false;
    bool rewriteInPlace = false;
    bool moveWhenUntouched = true;
    bool replace = true;
};

}  // namespace

ReplaceStatus WriteFileAtomically(const char* path, const void* bytes, size_t size, ReplaceMode mode) {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
        return ReplaceCannotMove;
    bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && mode == NewFileOnly) return ReplaceTargetExists;
    char folder[MAX_PATH];
    FolderOf(path, folder, sizeof folder);
    AnsiCalls calls;
    calls.folder = folder;
    calls.stampNow = mode != ReplaceInPlace;
    calls.rewriteInPlace = mode == ReplaceInPlace;
    // Rewritten in place, an earlier file that cannot be opened for writing
    // gets the temporary file moved over it.
    calls.moveWhenUntouched = true;
    calls.replace = mode != NewFileOnly;
    AnsiCalls::Path temporary;
    replace_steps::Outcome outcome =
        replace_steps::ReplaceWhole(calls, path, exists, static_cast<const uint8_t*>(bytes), size, &temporary);
    switch (outcome.step) {
    case replace_steps::Done: return Replaced;
    case replace_steps::NoTemporary:
    case replace_steps::CannotCreate: return ReplaceCannotCreate;
    case replace_steps::CannotWrite: return ReplaceCannotWrite;
    case replace_steps::TargetExists: return ReplaceTargetExists;
    default: return ReplaceCannotMove;
    }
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
