// The preview's test for a waiting keystroke; the message stays queued.
#include <windows.h>

#include "frame/platform.h"

int32_t KeystrokeWaiting() {
    MSG message;
    return PeekMessageA(&message, nullptr, WM_CHAR, WM_CHAR, PM_NOREMOVE) ? 1 : 0;
}
