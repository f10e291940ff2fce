// Execute permission for the code buffers, which live in plain heap memory.
#include <windows.h>

#include "frame/platform.h"

int32_t MakeCodeExecutable(void* address, int32_t size) {
    if (!address || size <= 0) return 1;
    DWORD oldProtection = 0;
    if (!VirtualProtect(address, SIZE_T(size), PAGE_EXECUTE_READWRITE, &oldProtection)) return 2;
    if (!FlushInstructionCache(GetCurrentProcess(), address, SIZE_T(size))) return 3;
    return 0;
}
