// What the compiler and the engine need of the platform, without windows.h.
#pragma once

#include <cstdint>

#include "hostkit/hostkit.h"

// Four-character resource type codes, first character in the top byte.
constexpr uint32_t FourCC(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
           uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3]));
}

// A copy of one of the module's resources in a new NewPtr block, or 0.
void* LoadResourceCopy(uint32_t type, int16_t id);
// The same of another module's (an HMODULE, also one loaded as a data file).
void* LoadResourceCopyFrom(void* module, uint32_t type, int16_t id);

// Memory for generated code, apart from every data block: allocated
// writable, made executable (and read-only) before it runs, writable (and no
// longer executable) again to be rewritten. Never both at once.
enum CodeMemoryResult : int32_t {
    kCodeMemoryDone = 0,
    kCodeMemoryBadRequest,    // no address or a size of 0 or less
    kCodeMemoryNotAllocated,  // the system gave no memory
    kCodeMemoryNotProtected,  // the system refused the protection change
    kCodeMemoryNotFlushed,    // the instruction cache could not be flushed
};

// size bytes of zero-filled, writable code memory at *address (whole pages).
int32_t AllocateCodeMemory(int32_t size, uint8_t** address);
// Execute-and-read, and flushed from the instruction cache.
int32_t MakeCodeExecutable(uint8_t* address, int32_t size);
// Read-write, not executable.
int32_t MakeCodeWritable(uint8_t* address, int32_t size);
// The system's error code of the latest of these calls that failed.
uint32_t LastCodeMemoryError();

// 1 when a keystroke (WM_CHAR) waits in the thread's queue; it stays there.
// With look non-zero the queue is looked at now; otherwise at most once a
// millisecond, the last look answering in between.
int32_t KeystrokeWaiting(int32_t look);
