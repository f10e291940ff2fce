// Whole-file reading and replacing writes on Win32 files, through the UTF-16
// calls so that any file name works.
#include "host/file_io.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "files/replace_steps.h"
#include "host/wide_text.h"

namespace {

// Turns UTF-8 paths into wide ones that reach real files even under device names, and reads and
// writes whole files through them. Reading checks the size, allocates once and fills the block in
// chunks. Writing resolves links, refuses folders and read-only files, then hands WideCalls to the
// shared replacing steps, which use it for the temporary file, the in-place open, the lock and the
// rename. Failures come back as one line of text, with the system's reason where there is one. The
// atomic counter for temporary names is the one piece of state kept between calls.
constexpr DWORD kChunk = 0x1000000;

// The error code is passed in, not fetched here, so that callers read GetLastError before a
// CloseHandle or another call can change it.
void SetReason(char* reason, size_t reasonSize, const char* what, const char* path, DWORD error) {
    char text[200];
    SystemErrorText(error, text, sizeof text);
    std::snprintf(reason, reasonSize, "cannot %s '%s': %s", what, path, text);
}

// A name that cannot be converted gives the same value as a missing file, so FileExists and
// FolderExists both answer false for it.
DWORD Attributes(const char* path) {
    WidePath wide;
    return ToFilePath(path, &wide) ? GetFileAttributesW(wide.text) : INVALID_FILE_ATTRIBUTES;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Only text is folded to upper case, so name must be given in capitals. The length test comes
// first: "CONSOLE" does not match "CON".
bool SameLetters(const wchar_t* text, size_t length, const char* name) {
    if (std::strlen(name) != length) return false;
    for (size_t i = 0; i < length; ++i) {
        wchar_t c = text[i] >= L'a' && text[i] <= L'z' ? wchar_t(text[i] - 32) : text[i];
        if (c != wchar_t(name[i])) return false;
    }
    return true;
}

bool IsDeviceNameWide(const wchar_t* path) {
    const wchar_t* name = path;
    // A colon starts a new part only when something follows it: "C:nul" gives "nul", while "CON:"
    // keeps its name and loses the colon in the length count below.
    for (const wchar_t* p = path; *p; ++p)
        if (IsSeparator(*p) || (*p == L':' && p[1])) name = p + 1;
    // The length leaves out the extension, then the blanks before it: "Com1 .txt" counts 5 up to
    // the dot and 4 without the blank, so it is compared as "Com1".
    size_t length = 0;
    while (name[length] && name[length] != L'.' && name[length] != L':') ++length;
    while (length > 0 && name[length - 1] == L' ') --length;
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char* device : kDevices)
        if (SameLetters(name, length, device)) return true;
    // COM0..COM9 and LPT0..LPT9, also with the superscript digits 1, 2 and 3.
    if (length != 4 || !(SameLetters(name, 3, "COM") || SameLetters(name, 3, "LPT"))) return false;
    wchar_t digit = name[3];
    return (digit >= L'0' && digit <= L'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

// path made absolute and resolved, as "\\?\X:\..." or "\\?\UNC\server\...".
bool PrefixedFullPath(const wchar_t* path, WidePath* full) {
    WidePath joined;
    size_t at = 0;
    auto append = [&](const wchar_t* text) {
        for (; *text; ++text) {
            // One place is kept back for the terminator. A path that does not fit is refused, not
            // cut, since a cut path would name another file.
            if (at + 1 >= kWidePathSize) return false;
            joined.text[at++] = IsSeparator(*text) ? L'\\' : *text;
        }
        joined.text[at] = 0;
        return true;
    };
    bool drive = path[0] && path[1] == L':';
    if (IsSeparator(path[0]) && IsSeparator(path[1])) {
        // The two leading separators are dropped, as the prefix needs the form
        // "UNC\server\share\...".
        if (!append(L"UNC\\") || !append(path + 2)) return false;
    } else if (drive && IsSeparator(path[2])) {
        if (!append(path)) return false;
    } else {
        // Relative to the current folder, to the current drive's root, or to
        // the current folder of the drive named.
        WidePath base;
        // For a path such as "D:nul" the system is asked about "D:" alone, which yields that
        // drive's current folder.
        wchar_t driveOnly[3] = {path[0], L':', 0};
        DWORD length = drive ? GetFullPathNameW(driveOnly, DWORD(kWidePathSize), base.text, nullptr)
                             : GetCurrentDirectoryW(DWORD(kWidePathSize), base.text);
        // Both calls return the size they need when the buffer is too small, so a length at or
        // above the buffer's size is a failure too.
        if (length == 0 || length >= kWidePathSize) return false;
        if (IsSeparator(path[0])) base.text[2] = 0;
        const wchar_t* rest = drive ? path + 2 : path;
        // With "C:\work" as the current folder, "nul" becomes "C:\work\nul". A doubled backslash,
        // as after a base of "C:\", does no harm: the loop below drops empty parts.
        if (!append(base.text) || !append(L"\\") || !append(rest)) return false;
    }
    // The root ("X:\" or "UNC\server\share\") stays; "." and ".." are
    // resolved after it, and empty parts dropped.
    size_t root = 0;
    if (joined.text[1] == L':') {
        root = 3;
    } else {
        int separators = 0;
        // Counts past the third backslash, so the root of "UNC\server\share\a" ends just before
        // "a" and ".." cannot climb out of the share.
        while (joined.text[root] && separators < 3)
            if (joined.text[root++] == L'\\') ++separators;
    }
    if (root > at) return false;
    size_t out = root;
    // Remembers a closing separator, which the loop does not copy, so that it can be put back
    // afterwards.
    bool folder = at > 0 && joined.text[at - 1] == L'\\';
    // Compacts the parts in place; out never passes i, so nothing unread is overwritten. In
    // "C:\a\.\b\..\nul" the "." is skipped, ".." takes out back from 6 to 5, just after "C:\a\",
    // and the result is "C:\a\nul". At the root ".." has no effect.
    for (size_t i = root; i < at;) {
        size_t end = i;
        while (end < at && joined.text[end] != L'\\') ++end;
        size_t length = end - i;
        if (length == 2 && joined.text[i] == L'.' && joined.text[i + 1] == L'.') {
            while (out > root && joined.text[out - 1] == L'\\') --out;
            while (out > root && joined.text[out - 1] != L'\\') --out;
        } else if (length > 0 && !(length == 1 && joined.text[i] == L'.')) {
            if (out > root && joined.text[out - 1] != L'\\') joined.text[out++] = L'\\';
            std::memmove(joined.text + out, joined.text + i, length * sizeof(wchar_t));
            out += length;
        }
        i = end + 1;
    }
    if (folder && out > root && joined.text[out - 1] != L'\\') joined.text[out++] = L'\\';
    joined.text[out] = 0;
    // The prefix takes four more characters and the terminator one.
    if (out + 5 >= kWidePathSize) return false;
    // %ls means a wide string in every C runtime, whereas %s in the wide functions differs between
    // them.
    std::swprintf(full->text, kWidePathSize, L"\\\\?\\%ls", joined.text);
    return true;
}

// The file a path leads to, links followed; false when nothing is there.
bool FinalPath(const WidePath& path, WidePath* final) {
    // Asking for no access rights lets a file be resolved even if its contents may not be read.
    // Backup semantics are what allow a folder to be opened.
    HANDLE file = CreateFileW(path.text, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD length = GetFinalPathNameByHandleW(file, final->text, DWORD(kWidePathSize), FILE_NAME_NORMALIZED);
    CloseHandle(file);
    return length > 0 && length < kWidePathSize;
}

// A temporary name in the folder of target: ".qfhost-<process>-<n>.tmp";
// n is counted atomically, since a set of images is written on several threads.
bool TemporaryBeside(const WidePath& target, WidePath* temporary) {
    static volatile LONG counter = 0;
    size_t cut = 0;
    for (size_t i = 0; target.text[i]; ++i)
        if (target.text[i] == L'\\' || target.text[i] == L'/' || target.text[i] == L':') cut = i + 1;
    // The longest name made below has 44 characters (three numbers of up to ten digits and 14
    // fixed ones), so 64 leaves room for it and the terminator.
    if (cut + 64 >= kWidePathSize) return false;
    std::memcpy(temporary->text, target.text, cut * sizeof(wchar_t));
    // The name stays in the target's folder so that the later move is a rename on the same volume.
    // The counter separates threads, the process id separates processes, and the tick count helps
    // against leftovers of an earlier process with the same id.
    std::swprintf(temporary->text + cut, kWidePathSize - cut, L".qfhost-%lu-%u-%lu.tmp",
                  (unsigned long)GetCurrentProcessId(), unsigned(InterlockedIncrement(&counter)),
                  (unsigned long)GetTickCount());
    return true;
}

// The replacing steps over the UTF-16 calls: a temporary file of its own
// name, written without a flush; an earlier file rewritten in place under an
// exclusive lock of the whole file (so that of writers at the same time the
// last one wins), opened again while another process holds it.
struct WideCalls {
    using Target = WidePath;
    using Path = WidePath;
    // The global qualifier is needed: a plain kChunk here would name the member being defined.
    static constexpr DWORD kChunk = ::kChunk;

    bool MakeTemporary(const WidePath& target, WidePath* temporary) const { return TemporaryBeside(target, temporary); }
    HANDLE CreateTemporary(const WidePath& temporary, DWORD* error) const {
        // CREATE_NEW fails if the name is taken, so a file of somebody else is not overwritten,
        // and share mode 0 keeps others out while the handle is open.
        HANDLE file = CreateFileW(temporary.text, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) *error = GetLastError();
        return file;
    }
    bool FinishTemporary(HANDLE, DWORD*) const { return true; }
    bool Abandon() const { return abandon && abandon(); }
    HANDLE OpenInPlace(const WidePath& target, DWORD* error) const {
        for (int attempt = 0; attempt < replace_steps::kBusyTries; ++attempt) {
            // Sharing for reading and writing lets several writers open the file together and then
            // queue at the lock in Hold. OPEN_EXISTING keeps the file itself, and with it its
            // permissions.
            HANDLE file = CreateFileW(target.text, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE) return file;
            *error = GetLastError();
            // Only a sharing violation can pass by waiting; other errors end the tries at once.
            // The last error stays in *error for the message.
            if (*error != ERROR_SHARING_VIOLATION) break;
            Sleep(replace_steps::kBusyPause);
        }
        return INVALID_HANDLE_VALUE;
    }
    bool Hold(HANDLE file, DWORD* error) const {
        OVERLAPPED whole{};
        // Without LOCKFILE_FAIL_IMMEDIATELY this waits until the other holder lets go. The two
        // MAXDWORD halves make a range from offset 0 that also covers bytes the file gains while
        // it is rewritten.
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) return true;
        *error = GetLastError();
        return false;
    }
    void Release(HANDLE file) const {
        OVERLAPPED whole{};
        // Unlocking must name exactly the range that Hold locked.
        UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    }
    bool FinishInPlace(HANDLE, DWORD*) const { return true; }
    bool MoveOnce(const WidePath& from, const WidePath& to) const {
        // Copying is not allowed for, so a move to another volume fails and does not turn into a
        // copy that could be seen half done.
        return MoveFileExW(from.text, to.text, MOVEFILE_REPLACE_EXISTING) != 0;
    }
    void Delete(const WidePath& path) const { DeleteFileW(path.text); }

    // Must stay the first member: WideCalls{abandon} fills it by position and leaves the flags
    // below at their defaults. Null means that no stop is ever asked for.
    bool (*abandon)();
    bool rewriteInPlace = true;
    // An earlier file that cannot be opened or locked is not replaced by
    // another: the write fails and the file stays what it is.
    bool moveWhenUntouched = false;
    bool replace = true;
};

}  // namespace

bool IsDeviceName(const char* path) {
    WidePath wide;
    return ToWide(path, &wide) && IsDeviceNameWide(wide.text);
}

bool ToFilePath(const char* path, WidePath* wide) {
    if (!ToWide(path, wide)) return false;
    const wchar_t* given = wide->text;
    bool prefixed = IsSeparator(given[0]) && IsSeparator(given[1]) && (given[2] == L'?' || given[2] == L'.') &&
                    IsSeparator(given[3]);
    if (prefixed || !IsDeviceNameWide(given)) return true;
    WidePath copy = *wide;
    if (PrefixedFullPath(copy.text, wide)) return true;
    // Leaves an empty text on failure, so that the unresolved device name does not stay in wide.
    wide->text[0] = 0;
    return false;
}

void SystemErrorText(uint32_t error, char* text, size_t textSize) {
    // The system's own text for this code would report success in the middle of a failure message.
    if (error == ERROR_SUCCESS) {
        std::snprintf(text, textSize, "the system gave no reason");
        return;
    }
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) {
        std::snprintf(text, textSize, "the disk is full");
        return;
    }
    wchar_t wide[300];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, wide,
                                  DWORD(sizeof wide / sizeof wide[0]), nullptr);
    // The closing full stop and line break go because callers put the text inside a longer line.
    while (length > 0 && (wide[length - 1] == L'\n' || wide[length - 1] == L'\r' || wide[length - 1] == L'.'))
        wide[--length] = 0;
    // A text made for a file name insert ("%1 is not ...") names no file here.
    for (wchar_t* p = wide; length > 0 && *p; ++p)
        if (p[0] == L'%' && p[1] >= L'1' && p[1] <= L'9') length = 0;
    // length is tested first, since wide holds nothing usable when FormatMessageW failed. The bare
    // number also stands in for texts with an insert.
    if (length == 0 || !ToUtf8(wide, text, textSize)) std::snprintf(text, textSize, "system error %u", unsigned(error));
}

const char* FileNamePart(const char* path) {
    const char* name = path;
    // Going byte by byte is correct for UTF-8, whose multi-byte characters contain no ASCII bytes.
    // A path that ends in a separator gives an empty name.
    for (const char* p = path; *p; ++p) {
        if (*p == '/' || *p == '\\' || *p == ':') name = p + 1;
    }
    return name;
}

bool FileExists(const char* path) {
    DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const char* path) {
    DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void ExecutableFolder(char* folder, size_t folderSize) {
    WidePath wide;
    DWORD length = GetModuleFileNameW(nullptr, wide.text, DWORD(kWidePathSize));
    if (length == 0 || length >= kWidePathSize || !ToUtf8(wide.text, folder, folderSize)) folder[0] = 0;
    // Cuts just after the last separator: "C:\tools\host.exe" becomes "C:\tools\". After a failure
    // the folder is the empty text.
    folder[FileNamePart(folder) - folder] = 0;
}

void ModulePathOrDefault(const char* given, char* path, size_t pathSize) {
    if (given) {
        std::snprintf(path, pathSize, "%s", given);
        return;
    }
    char folder[1024];
    ExecutableFolder(folder, sizeof folder);
    std::snprintf(path, pathSize, "%sCorvella.qfl", folder);
}

bool ReadWholeFile(const char* path, size_t maxSize, uint8_t** bytes, size_t* size, char* reason,
                   size_t reasonSize) {
    *bytes = nullptr;
    *size = 0;
    // Tested first for the sake of the message: opening a folder this way would fail with a reason
    // about denied access.
    if (FolderExists(path)) {
        std::snprintf(reason, reasonSize, "cannot read '%s': it is a folder", path);
        return false;
    }
    WidePath wide;
    if (!ToFilePath(path, &wide)) {
        std::snprintf(reason, reasonSize, "cannot open '%s': the name is too long", path);
        return false;
    }
    HANDLE file = CreateFileW(wide.text, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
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
    // Compared in 64 bits before the cast to size_t, which could cut a large length in a 32-bit
    // process.
    if (uint64_t(length.QuadPart) > maxSize) {
        std::snprintf(reason, reasonSize, "cannot read '%s': %lld bytes is more than the %u this host reads", path,
                      (long long)length.QuadPart, unsigned(maxSize));
        CloseHandle(file);
        return false;
    }
    size_t total = size_t(length.QuadPart);
    // malloc(0) may return null, which would look like missing memory; one byte gives an empty
    // file a real block to free.
    uint8_t* data = static_cast<uint8_t*>(std::malloc(total ? total : 1));
    if (!data) {
        std::snprintf(reason, reasonSize, "cannot read '%s': out of memory", path);
        CloseHandle(file);
        return false;
    }
    size_t done = 0;
    while (done < total) {
        // ReadFile takes a 32-bit count, so large files go in pieces: 40 MiB is read as 16, 16 and
        // 8.
        DWORD chunk = total - done > kChunk ? kChunk : DWORD(total - done);
        DWORD got = 0;
        if (!ReadFile(file, data + done, chunk, &got, nullptr) || got == 0) {
            DWORD error = GetLastError();
            if (got == 0 && error == ERROR_SUCCESS) std::snprintf(reason, reasonSize, "cannot read '%s': it got shorter while being read", path);
            else SetReason(reason, reasonSize, "read", path, error);
            std::free(data);
            CloseHandle(file);
            return false;
        }
        // A read may return less than asked; the loop goes on from there up to the size taken at
        // the start, so bytes appended meanwhile are left out.
        done += got;
    }
    CloseHandle(file);
    *bytes = data;
    *size = total;
    return true;
}

WriteOutcome WriteFileReplacing(const char* path, const uint8_t* bytes, size_t size, char* reason, size_t reasonSize,
                                bool (*abandon)()) {
    WidePath given, target;
    if (!ToFilePath(path, &given)) {
        std::snprintf(reason, reasonSize, "cannot write '%s': the name is too long", path);
        return WriteFailed;
    }
    if (FolderExists(path)) {
        std::snprintf(reason, reasonSize, "cannot write '%s': it is a folder", path);
        return WriteFailed;
    }
    // Resolved before the temporary name is made, so that the temporary file lies beside the real
    // file and not beside a link to it.
    bool exists = FinalPath(given, &target);
    if (!exists) target = given;
    // A read-only file is refused as Windows refuses it to any user; under
    // Wine a user with every right (root) could otherwise write over it.
    DWORD attributes = exists ? GetFileAttributesW(target.text) : INVALID_FILE_ATTRIBUTES;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        std::snprintf(reason, reasonSize, "cannot write '%s': the file is read-only", path);
        return WriteFailed;
    }
    WidePath temporary;
    replace_steps::Outcome outcome =
        replace_steps::ReplaceWhole(WideCalls{abandon}, target, exists, bytes, size, &temporary);
    switch (outcome.step) {
    case replace_steps::Done: return Written;
    case replace_steps::Abandoned: return WriteAbandoned;
    case replace_steps::NoTemporary:
        std::snprintf(reason, reasonSize, "cannot write '%s': the path is too long", path);
        return WriteFailed;
    case replace_steps::CannotCreate:
    case replace_steps::CannotWrite:
        // A missing folder is reported as "cannot create", which suits a new file better than
        // "cannot write".
        SetReason(reason, reasonSize, outcome.error == ERROR_PATH_NOT_FOUND ? "create" : "write", path, outcome.error);
        return WriteFailed;
    default: break;
    }
    char text[200];
    SystemErrorText(outcome.error, text, sizeof text);
    // When the temporary file was kept, its name goes into the message below, so that the finished
    // bytes can still be found.
    if (!outcome.kept) {
        std::snprintf(reason, reasonSize, "cannot write '%s': %s", path, text);
        return WriteFailed;
    }
    char kept[1024];
    ToUtf8(temporary.text, kept, sizeof kept);
    std::snprintf(reason, reasonSize, "cannot write '%s': %s; the complete image is in '%s'", path, text, kept);
    return WriteFailed;
}

void AnsiPathOf(const char* path, char* ansi, size_t ansiSize) {
    // The path as given is stored first, so each early return below leaves it as the answer.
    std::snprintf(ansi, ansiSize, "%s", path);
    bool plain = true;
    // The cast matters where char is signed: bytes from 0x80 up would be negative and pass as
    // ASCII.
    for (const char* p = path; *p; ++p) plain = plain && uint8_t(*p) < 0x80;
    WidePath wide, shortPath;
    if ((plain && !IsDeviceName(path)) || !ToFilePath(path, &wide)) return;
    const wchar_t* from = wide.text;
    // A plain path gets this far only for a device name, and its prefixed form can be used
    // directly; other paths need the short form, which exists only for a file that is there.
    if (!plain) {
        DWORD length = GetShortPathNameW(wide.text, shortPath.text, DWORD(kWidePathSize));
        if (length == 0 || length >= kWidePathSize) return;
        from = shortPath.text;
    }
    BOOL lossy = FALSE;
    char converted[MAX_PATH];
    // Best-fit conversion is turned off because a similar-looking letter would name a different
    // file. A result longer than MAX_PATH makes the call fail, and the path as given stays.
    if (!WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, from, -1, converted, sizeof converted, nullptr, &lossy) ||
        lossy)
        return;
    std::snprintf(ansi, ansiSize, "%s", converted);
}
