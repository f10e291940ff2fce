// The host support library: memory blocks, fixed-point trigonometry, the
// "slider" control, dialog centring and rectangle conversion. All exports
// are __cdecl, undecorated.
#pragma once

#include <cstdint>

#ifdef HOSTKIT_BUILD
#define HOSTKIT_API extern "C" __declspec(dllexport)
#else
#define HOSTKIT_API extern "C" __declspec(dllimport)
#endif

// Host rectangle: top, left, bottom, right; bottom and right exclusive.
struct HostRect {
    int16_t top, left, bottom, right;
};
static_assert(sizeof(HostRect) == 8);

struct tagRECT;

HOSTKIT_API void* __cdecl NewPtr(int32_t size);
HOSTKIT_API void __cdecl DisposPtr(void* block);
HOSTKIT_API int32_t __cdecl FixDiv(int32_t a, int32_t b);
HOSTKIT_API int32_t __cdecl FracCos(int32_t angle);
HOSTKIT_API int32_t __cdecl Fix2Long(int32_t value);
HOSTKIT_API int32_t __cdecl FixATan2(int32_t x, int32_t y);
HOSTKIT_API int32_t __cdecl RegisterSlider(void* instance, uint32_t* messageId);
HOSTKIT_API void __cdecl UnRegisterSlider(void* instance);
HOSTKIT_API void __cdecl SetSliderRange(void* slider, int32_t low, int32_t high);
HOSTKIT_API void __cdecl SetSliderPos(void* slider, int32_t position, int32_t redraw);
// CenterWindow's modes, bits that may be combined.
constexpr int32_t kCenterHorizontally = 1;
constexpr int32_t kCenterVertically = 2;
constexpr int32_t kCenterBoth = kCenterHorizontally | kCenterVertically;
HOSTKIT_API void __cdecl CenterWindow(void* window, int32_t mode);
HOSTKIT_API void __cdecl WinToMacRect(const tagRECT* in, HostRect* out);
HOSTKIT_API void __cdecl MacToWinRect(const HostRect* in, tagRECT* out);
