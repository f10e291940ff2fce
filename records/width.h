// The module's width: the same sources build a 32-bit (PE32, i386) and a
// 64-bit (PE32+, x86-64) module. Records that hold pointers have a layout
// per width; each asserts its offsets for both.
#pragma once

#include <cstdint>

constexpr bool kWide = sizeof(void*) == 8;
constexpr int32_t kModuleWidth = kWide ? 64 : 32;

// The host's data slot keeps the module's state address: a pointer's width.
using DataSlot = intptr_t;
