// Writing a whole file so that it appears complete or not at all: the bytes
// go to a temporary file in the target's folder first, and only once
// everything is written do they replace an earlier file.
#pragma once

#include <cstddef>
#include <cstdint>

enum ReplaceStatus {
    Replaced = 0,
    ReplaceCannotCreate,  // no temporary file could be made in the folder
    ReplaceCannotWrite,   // a write fell short (a full disk, say)
    ReplaceCannotMove,    // the target cannot be replaced (read-only, a folder, ...)
    ReplaceTargetExists,  // NewFileOnly found a file there; it is as it was
};

enum ReplaceMode {
    // An earlier file takes the bytes where it is, so that it keeps its
    // permissions and a link stays a link to the written file; one that
    // cannot be opened for writing gets the temporary file moved over it.
    ReplaceInPlace,
    // The temporary file is moved over an earlier one, with its creation,
    // last-access and last-write times all the time of writing: a module,
    // which a host may have loaded from the earlier file.
    ReplaceByNewFile,
    // As ReplaceByNewFile where no file is there yet; a file that is there,
    // also one that appears while the bytes are written, is left alone.
    NewFileOnly,
};

// On a failure the temporary file is gone and an earlier file at path is as
// it was; only when a rewrite in place was cut short and the copy then
// cannot take the file's place does the temporary file, holding the
// complete bytes, stay beside it.
ReplaceStatus WriteFileAtomically(const char* path, const void* bytes, size_t size, ReplaceMode mode);

// The whole file in a new malloc block; false (nothing allocated) when it
// cannot be read or is larger than maxSize.
bool ReadFileBytes(const char* path, size_t maxSize, uint8_t** bytes, size_t* size);

// True when both paths name one existing file (also through other spellings).
bool IsSameFile(const char* a, const char* b);
