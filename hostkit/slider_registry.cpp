// Registration of the "slider" window class for the modules that use it, and
// the exported functions that set a slider's range and position.
//
// Each module instance gets a class of its own (the dialog manager looks a
// template's class up under the instance that runs the dialog), counted, so
// that a second registration by the same module and an unregistration
// without one are harmless. The window procedure lives here, not in the
// module, so a class left behind never points into unloaded code.
#include <windows.h>

#include "hostkit/hostkit.h"
#include "hostkit/slider.h"
#include "hostkit/slider_window.h"

namespace {

struct Registration {
    HINSTANCE instance;
    int32_t count;
};

// All calls come from the host's thread; a process holds few modules.
constexpr int kMaxRegistrations = 64;
Registration registrations[kMaxRegistrations];

Registration* FindRegistration(HINSTANCE instance) {
    for (Registration& r : registrations)
        if (r.count > 0 && r.instance == instance) return &r;
    return nullptr;
}

Registration* FreeRegistration() {
    for (Registration& r : registrations)
        if (r.count == 0) return &r;
    return nullptr;
}

bool ClassExists(HINSTANCE instance) {
    WNDCLASSA existing;
    return GetClassInfoA(instance, kSliderClassName, &existing) != 0;
}

bool RegisterSliderClass(HINSTANCE instance) {
    WNDCLASSA windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = SliderWindowProc;
    windowClass.cbWndExtra = sizeof(void*);
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    windowClass.lpszClassName = kSliderClassName;
    // A class left by an earlier registration whose windows were still open
    // when it was unregistered is used as it is.
    return RegisterClassA(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// The slider windows of any module answer to this class procedure.
bool IsSlider(HWND window) {
    return window && IsWindow(window) &&
           ULONG_PTR(GetClassLongPtrA(window, GCLP_WNDPROC)) == reinterpret_cast<ULONG_PTR>(SliderWindowProc);
}

}  // namespace

// Makes the class "slider" available to dialogs of the module instance and
// stores the notification message's id; 0 on failure.
HOSTKIT_API int32_t __cdecl RegisterSlider(void* instance, uint32_t* messageId) {
    HINSTANCE module = static_cast<HINSTANCE>(instance);
    UINT message = SliderNotifyMessage();
    if (!module || !messageId || message == 0) return 0;
    Registration* r = FindRegistration(module);
    if (r && !ClassExists(module)) r->count = 0;  // unregistered behind our back
    if (!r || r->count == 0) {
        r = r ? r : FreeRegistration();
        if (!r || !RegisterSliderClass(module)) return 0;
        *r = Registration{module, 0};
    }
    ++r->count;
    *messageId = message;
    return 1;
}

// Undoes one RegisterSlider. The class goes with the last one; while slider
// windows are still open the system keeps it, and a later registration
// takes it up again.
HOSTKIT_API void __cdecl UnRegisterSlider(void* instance) {
    HINSTANCE module = static_cast<HINSTANCE>(instance);
    Registration* r = FindRegistration(module);
    if (!r || --r->count > 0) return;
    UnregisterClassA(kSliderClassName, module);
}

// Low and high are taken in either order and limited to what the signed
// 16-bit position of a notification can carry; the position is kept inside.
HOSTKIT_API void __cdecl SetSliderRange(void* slider, int32_t low, int32_t high) {
    HWND window = static_cast<HWND>(slider);
    if (IsSlider(window)) SendMessageA(window, kSliderSetRange, WPARAM(low), LPARAM(high));
}

// Moves the thumb without notifying the dialog; the position is kept inside
// the range. With redraw 0 the control shows it at its next painting.
HOSTKIT_API void __cdecl SetSliderPos(void* slider, int32_t position, int32_t redraw) {
    HWND window = static_cast<HWND>(slider);
    if (IsSlider(window)) SendMessageA(window, kSliderSetPos, WPARAM(position), LPARAM(redraw));
}
