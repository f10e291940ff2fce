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

// Gives the pages holding [address, address + size) execute permission and
// flushes the instruction cache. Returns 0 on success, else a non-zero code.
int32_t MakeCodeExecutable(void* address, int32_t size);

// 1 when a keystroke (WM_CHAR) waits in the thread's queue; it stays there.
// With look non-zero the queue is looked at now; otherwise at most once a
// millisecond, the last look answering in between.
int32_t KeystrokeWaiting(int32_t look);
