// The dialog look chosen from the system version: the button-face look on the
// Windows 95 family from major version 4 on, the system's default elsewhere.
#pragma once

#include <cstdint>

// 1 when version (a GetVersion value) has its top bit set (the 95 family, not
// NT) and its low byte, the major version, is 4 or more; else 0.
constexpr int32_t NewLookForVersion(uint32_t version) {
    return version >= 0x80000000u && (version & 0xFF) >= 4 ? 1 : 0;
}

// Sets newLook from the running system's version.
void DetectNewLook();
