// Whole-file reading and replacing writes for the substitute host, with one
// line of reason on failure. Paths are UTF-8. (The module's own files layer
// writes ANSI paths; both take the steps of files/replace_steps.h, the
// host's over the UTF-16 calls, since its outputs need any name and keep
// what an existing output is.)
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/wide_text.h"

// True for a file name that Windows takes for a device in any folder: CON,
// PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, CONIN$, CONOUT$ and CLOCK$, in
// any letter case, with any extension and blanks after it ("nul.png",
// "Com1 .txt"). Paths are split at '/' and '\\' and only the last part counts.
bool IsDeviceName(const char* path);
// A path the user gives, as the wide calls take it. One whose last part is a
// device name is made absolute against the current folder ('/' turned into
// '\\', "." and ".." resolved) and put under the \\?\ prefix, so that the
// file of that name is reached and not the device. False when it is no valid
// UTF-8 or too long.
bool ToFilePath(const char* path, WidePath* wide);

// Reads the whole file into a new malloc block (*bytes, *size). Files above
// maxSize are refused before anything is allocated.
bool ReadWholeFile(const char* path, size_t maxSize, uint8_t** bytes, size_t* size, char* reason,
                   size_t reasonSize);

enum WriteOutcome {
    Written = 0,
    WriteFailed,      // `reason` says why; an existing file is as it was
    WriteAbandoned,   // `abandon` asked to stop before anything was replaced
};

// Writes bytes to a temporary file beside the target, then puts them in
// place. An existing file keeps its identity: it is rewritten where it is
// (under a lock, so that of writers at the same time the last one wins),
// keeping its permissions, and a symbolic link's target is written, not the
// link; a read-only file is refused. A new file appears by a rename, whole or
// not at all. `abandon`, when given, is asked once the bytes are written and
// before anything is replaced.
WriteOutcome WriteFileReplacing(const char* path, const uint8_t* bytes, size_t size, char* reason, size_t reasonSize,
                                bool (*abandon)() = nullptr);
bool FileExists(const char* path);
bool FolderExists(const char* path);
// A system error as a short text without the line break (never "success"
// for a failure, never a placeholder such as %1).
void SystemErrorText(uint32_t error, char* text, size_t textSize);
// Points at the file name part of a path ('/' and '\\' both separate).
const char* FileNamePart(const char* path);
// The folder of the running executable, with a trailing backslash.
void ExecutableFolder(char* folder, size_t folderSize);
// The module a command runs: the given path, or Corvella.qfl beside the
// running executable when none is given.
void ModulePathOrDefault(const char* given, char* path, size_t pathSize);
// The filter maker opens ANSI paths: a path with characters outside ASCII
// goes to it by its short form, which is plain ASCII; the path as given when
// it has none (the file does not exist, or short names are off). One whose
// last part is a device name goes in its \\?\ form (ToFilePath).
void AnsiPathOf(const char* path, char* ansi, size_t ansiSize);
