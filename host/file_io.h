// Whole-file reading and replacing writes for the substitute host, with one
// line of reason on failure.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads the whole file into a new malloc block (*bytes, *size). Files above
// maxSize are refused before anything is allocated.
bool ReadWholeFile(const char* path, size_t maxSize, uint8_t** bytes, size_t* size, char* reason,
                   size_t reasonSize);
// Writes bytes to a temporary name beside path and renames it over path.
// On failure nothing is left behind and an existing file stays as it was.
bool WriteFileReplacing(const char* path, const uint8_t* bytes, size_t size, char* reason,
                        size_t reasonSize);
bool FileExists(const char* path);
bool FolderExists(const char* path);
// The last error of the system as a short text without the line break.
void SystemErrorText(uint32_t error, char* text, size_t textSize);
// Points at the file name part of a path ('/' and '\\' both separate).
const char* FileNamePart(const char* path);
// The folder of the running executable, with a trailing backslash.
void ExecutableFolder(char* folder, size_t folderSize);
// The module a command runs: the given path, or Corvella.qfl beside the
// running executable when none is given.
void ModulePathOrDefault(const char* given, char* path, size_t pathSize);
