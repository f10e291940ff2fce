// Code memory: pages of their own from VirtualAlloc, writable or executable
// but never both, so that no page of the module is writable and executable.
#include <windows.h>

#include "platform/platform.h"

namespace {

uint32_t lastError = 0;

int32_t Failed(int32_t result) {
    lastError = GetLastError();
    return result;
}

}  // namespace

int32_t AllocateCodeMemory(int32_t size, uint8_t** address) {
    if (!address || size <= 0) return kCodeMemoryBadRequest;
    *address = static_cast<uint8_t*>(VirtualAlloc(nullptr, SIZE_T(size), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    return *address ? kCodeMemoryDone : Failed(kCodeMemoryNotAllocated);
}

int32_t MakeCodeExecutable(uint8_t* address, int32_t size) {
    if (!address || size <= 0) return kCodeMemoryBadRequest;
    DWORD previous = 0;
    if (!VirtualProtect(address, SIZE_T(size), PAGE_EXECUTE_READ, &previous)) return Failed(kCodeMemoryNotProtected);
    if (!FlushInstructionCache(GetCurrentProcess(), address, SIZE_T(size))) return Failed(kCodeMemoryNotFlushed);
    return kCodeMemoryDone;
}

int32_t MakeCodeWritable(uint8_t* address, int32_t size) {
    if (!address || size <= 0) return kCodeMemoryBadRequest;
    DWORD previous = 0;
    if (!VirtualProtect(address, SIZE_T(size), PAGE_READWRITE, &previous)) return Failed(kCodeMemoryNotProtected);
    return kCodeMemoryDone;
}

uint32_t LastCodeMemoryError() {
    return lastError;
}
