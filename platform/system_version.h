// The system family a GetVersion value names.
#pragma once

#include <cstdint>

// The Windows 95 family (and Win32s) set the top bit of the version; NT does not.
constexpr bool IsWindows95Family(uint32_t version) {
    return (version & 0x80000000u) != 0;
}

// The major version, the low byte.
constexpr int32_t MajorVersion(uint32_t version) {
    return int32_t(version & 0xFF);
}
