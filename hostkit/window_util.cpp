// Dialog centring and conversion between Win32 and host rectangles.
#include <windows.h>

#include "hostkit/hostkit.h"

namespace {

RECT ReferenceRect(HWND window) {
    RECT ref;
    HWND owner = GetWindow(window, GW_OWNER);
    if (owner && IsWindowVisible(owner) && !IsIconic(owner)) {
        GetWindowRect(owner, &ref);
    } else {
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &ref, 0);
    }
    return ref;
}

using MonitorFromRectCall = HMONITOR(WINAPI*)(const RECT* rect, DWORD flags);
using GetMonitorInfoCall = BOOL(WINAPI*)(HMONITOR monitor, MONITORINFO* info);

template <typename Call>
Call UserCall(const char* name) {
    HMODULE user = GetModuleHandleA("user32.dll");
    return reinterpret_cast<Call>(reinterpret_cast<void*>(user ? GetProcAddress(user, name) : nullptr));
}

// The work area of the screen that holds most of the rectangle. Systems
// before Windows 98 and 2000 know one screen only and lack the monitor
// calls: there it is that screen's.
RECT WorkAreaFor(const RECT& rect) {
    MonitorFromRectCall monitorFromRect = UserCall<MonitorFromRectCall>("MonitorFromRect");
    GetMonitorInfoCall getMonitorInfo = UserCall<GetMonitorInfoCall>("GetMonitorInfoA");
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (monitorFromRect && getMonitorInfo && getMonitorInfo(monitorFromRect(&rect, MONITOR_DEFAULTTONEAREST), &info))
        return info.rcWork;
    RECT work;
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    return work;
}

// Moves start so that [start, start + size) lies inside [low, high); a size
// larger than that starts at low.
int KeepInside(int start, int size, int low, int high) {
    if (start + size > high) start = high - size;
    return start < low ? low : start;
}

}  // namespace

// Mode 1 centres horizontally, 2 vertically, 3 both; on the owner when it is
// shown, else on the screen's work area. The centred window is kept inside
// the work area: an owner near a screen edge, or smaller than the window,
// puts no part of it off the screen.
HOSTKIT_API void __cdecl CenterWindow(void* window, int32_t mode) {
    HWND hwnd = static_cast<HWND>(window);
    RECT rect;
    if (!hwnd || !GetWindowRect(hwnd, &rect)) return;
    RECT ref = ReferenceRect(hwnd);
    RECT work = WorkAreaFor(ref);
    int width = rect.right - rect.left, height = rect.bottom - rect.top;
    int left = rect.left, top = rect.top;
    if (mode & kCenterHorizontally)
        left = KeepInside(ref.left + (ref.right - ref.left - width) / 2, width, work.left, work.right);
    if (mode & kCenterVertically)
        top = KeepInside(ref.top + (ref.bottom - ref.top - height) / 2, height, work.top, work.bottom);
    SetWindowPos(hwnd, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HOSTKIT_API void __cdecl WinToMacRect(const tagRECT* in, HostRect* out) {
    *out = HostRect{int16_t(in->top), int16_t(in->left), int16_t(in->bottom), int16_t(in->right)};
}

HOSTKIT_API void __cdecl MacToWinRect(const HostRect* in, tagRECT* out) {
    *out = RECT{in->left, in->top, in->right, in->bottom};
}
