// The steps of replacing a file whole, one algorithm for the module's ANSI
// writes and the host's UTF-16 ones. The new bytes go to a temporary file
// beside the target and are closed there; then an earlier file is rewritten
// where it is, so that it keeps its permissions and what a link leads to, or
// the temporary file is renamed over it, again while another process holds
// the target for a moment.
//
// `Calls` holds the few file calls of one kind (ANSI or UTF-16) and its
// caller's choices:
//   Target, Path                          the target's path, and a path buffer, of that kind
//   bool MakeTemporary(target, &temp)     a free name beside target
//   HANDLE CreateTemporary(temp, &error)  opened for writing; on failure no file is left
//   bool FinishTemporary(file, &error)    after the bytes: flush, times
//   bool Abandon()                        asked before anything is replaced
//   bool rewriteInPlace                   an earlier file takes the bytes where it is
//   bool moveWhenUntouched                a rewrite that never reached the file moves instead
//   HANDLE OpenInPlace(target, &error)    the earlier file, for a rewrite
//   bool Hold(file, &error), Release(file), FinishInPlace(file, &error)
//   bool replace                          the rename may replace a file there
//   bool MoveOnce(from, to)               one rename; the reason in GetLastError
//   void Delete(path)
// The template is instantiated only beside the calls of its kind, so the
// module's build never imports a call the Windows 95 family lacks.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace replace_steps {

// While another process holds the target, a rename (and the host's opening
// for a rewrite) is tried again for about five seconds.
constexpr DWORD kBusyPause = 20;
constexpr int kBusyTries = 250;

enum Step {
    Done = 0,
    NoTemporary,    // no temporary name could be made beside the target
    CannotCreate,   // the temporary file could not be created
    CannotWrite,    // a write to it fell short
    Abandoned,      // Abandon() asked to stop; the temporary file is gone
    CannotRewrite,  // the earlier file could not be opened or held; it is as it was
    TargetExists,   // a rename that may not replace found a file there
    CannotMove,     // the rename failed
};

struct Outcome {
    Step step;
    DWORD error;    // the system error of the failed step; after a rewrite cut short, the rewrite's
    bool kept;      // the temporary file, with the complete bytes, stays beside the target
};

// A short write without an error is a full disk.
inline bool WriteAll(HANDLE file, const uint8_t* bytes, size_t size, DWORD chunkSize, DWORD* error) {
    while (size > 0) {
        DWORD chunk = size > chunkSize ? chunkSize : DWORD(size);
        DWORD written = 0;
        if (!WriteFile(file, bytes, chunk, &written, nullptr)) {
            *error = GetLastError();
            return false;
        }
        if (written != chunk) {
            *error = ERROR_DISK_FULL;
            return false;
        }
        bytes += chunk;
        size -= chunk;
    }
    return true;
}

template <class Calls>
bool WriteTemporary(const Calls& calls, const typename Calls::Path& temporary, const uint8_t* bytes, size_t size,
                    DWORD* error, Step* step) {
    HANDLE file = calls.CreateTemporary(temporary, error);
    if (file == INVALID_HANDLE_VALUE) {
        *step = CannotCreate;
        return false;
    }
    bool ok = WriteAll(file, bytes, size, Calls::kChunk, error) && calls.FinishTemporary(file, error);
    if (!CloseHandle(file) && ok) {
        *error = GetLastError();
        ok = false;
    }
    if (!ok) {
        calls.Delete(temporary);
        *step = CannotWrite;
    }
    return ok;
}

// *touched tells whether the earlier file's bytes were reached before a
// failure; when they were not, it is as it was.
template <class Calls>
bool RewriteInPlace(const Calls& calls, const typename Calls::Target& target, const uint8_t* bytes, size_t size,
                    DWORD* error, bool* touched) {
    *touched = false;
    HANDLE file = calls.OpenInPlace(target, error);
    if (file == INVALID_HANDLE_VALUE) return false;
    if (!calls.Hold(file, error)) {
        CloseHandle(file);
        return false;
    }
    *touched = true;
    bool ok = WriteAll(file, bytes, size, Calls::kChunk, error);
    if (ok && !SetEndOfFile(file)) {
        *error = GetLastError();
        ok = false;
    }
    ok = ok && calls.FinishInPlace(file, error);
    calls.Release(file);
    if (!CloseHandle(file) && ok) {
        *error = GetLastError();
        ok = false;
    }
    return ok;
}

template <class Calls>
bool MoveIntoPlace(const Calls& calls, const typename Calls::Path& from, const typename Calls::Target& to,
                   DWORD* error, bool* exists) {
    *exists = false;
    for (int attempt = 0; attempt < kBusyTries; ++attempt) {
        if (calls.MoveOnce(from, to)) return true;
        *error = GetLastError();
        if (!calls.replace && (*error == ERROR_ALREADY_EXISTS || *error == ERROR_FILE_EXISTS)) {
            *exists = true;
            return false;
        }
        if (*error != ERROR_ACCESS_DENIED && *error != ERROR_SHARING_VIOLATION) return false;
        Sleep(kBusyPause);
    }
    return false;
}

// Puts bytes at target; `exists` tells that a file is there now. *temporary
// receives the temporary file's name (kept tells that it is still there).
template <class Calls>
Outcome ReplaceWhole(const Calls& calls, const typename Calls::Target& target, bool exists, const uint8_t* bytes,
                     size_t size, typename Calls::Path* temporaryName) {
    typename Calls::Path& temporary = *temporaryName;
    if (!calls.MakeTemporary(target, &temporary)) return {NoTemporary, ERROR_SUCCESS, false};
    DWORD error = ERROR_SUCCESS;
    Step step = Done;
    if (!WriteTemporary(calls, temporary, bytes, size, &error, &step)) return {step, error, false};
    if (calls.Abandon()) {
        calls.Delete(temporary);
        return {Abandoned, ERROR_SUCCESS, false};
    }
    // Rewritten in place, an earlier file that was cut short on the way is
    // replaced by the complete copy.
    bool touched = false;
    if (exists && calls.rewriteInPlace) {
        if (RewriteInPlace(calls, target, bytes, size, &error, &touched)) {
            calls.Delete(temporary);
            return {Done, ERROR_SUCCESS, false};
        }
        if (!touched && !calls.moveWhenUntouched) {
            calls.Delete(temporary);
            return {CannotRewrite, error, false};
        }
    }
    DWORD moveError = ERROR_SUCCESS;
    bool found = false;
    if (MoveIntoPlace(calls, temporary, target, &moveError, &found)) return {Done, ERROR_SUCCESS, false};
    if (!touched) {
        calls.Delete(temporary);
        error = moveError;
    }
    return {found ? TargetExists : CannotMove, error, touched};
}

}  // namespace replace_steps
