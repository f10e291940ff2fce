// The Build dialog's entry limits, in characters without the closing zero:
// the dialog sets them on its edit controls and the make command holds its
// options to the same.
#pragma once

#include <cstdint>

#include "platform/system_version.h"

constexpr int kBuildTitleLimit = 31;
constexpr int kBuildCategoryLimit = 32;
constexpr int kBuildCreditLimit = 128;  // copyright and author
constexpr int kBuildLabelLimit = 64;    // map and control labels
constexpr int kBuildFileNameLimitNt = 32;
constexpr int kBuildFileNameLimit95 = 8;  // the Windows 95 family and Win32s

// The file name limit for a GetVersion value.
constexpr int BuildFileNameLimit(uint32_t windowsVersion) {
    return IsWindows95Family(windowsVersion) ? kBuildFileNameLimit95 : kBuildFileNameLimitNt;
}
