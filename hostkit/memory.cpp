// Memory blocks: zero-filled, from the process heap.
#include <windows.h>

#include "hostkit/hostkit.h"

HOSTKIT_API void* __cdecl NewPtr(int32_t size) {
    if (size < 0) return nullptr;
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size == 0 ? 1 : SIZE_T(size));
}

HOSTKIT_API void __cdecl DisposPtr(void* block) {
    if (block) HeapFree(GetProcessHeap(), 0, block);
}
