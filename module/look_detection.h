// The dialog look chosen from the system version: the button-face look on the
// Windows 95 family from major version 4 on, the system's default elsewhere.
#pragma once

#include <cstdint>

#include "platform/system_version.h"

// 1 when version (a GetVersion value) is of the 95 family, major version 4
// or more; else 0.
constexpr int32_t NewLookForVersion(uint32_t version) {
    return IsWindows95Family(version) && MajorVersion(version) >= 4 ? 1 : 0;
}

// Sets newLook from the running system's version.
void DetectNewLook();
