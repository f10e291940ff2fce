// Writing a whole file so that it appears complete or not at all: the bytes
// go to a temporary file in the target's folder, which is moved over the
// target only once everything is written.
#pragma once

#include <cstddef>
#include <cstdint>

enum ReplaceStatus {
    Replaced = 0,
    ReplaceCannotCreate,  // no temporary file could be made in the folder
    ReplaceCannotWrite,   // a write fell short (a full disk, say)
    ReplaceCannotMove,    // the target cannot be replaced (read-only, a folder, ...)
};

// With stampNow the new file's creation, last-access and last-write times
// are all the time of writing. On any failure the temporary file is gone
// and an earlier file at path is as it was.
ReplaceStatus WriteFileAtomically(const char* path, const void* bytes, size_t size, bool stampNow);

// The whole file in a new malloc block; false (nothing allocated) when it
// cannot be read or is larger than maxSize.
bool ReadFileBytes(const char* path, size_t maxSize, uint8_t** bytes, size_t* size);

// True when both paths name one existing file (also through other spellings).
bool IsSameFile(const char* a, const char* b);
