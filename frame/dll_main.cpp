// The module's load-time entry: keeps the instance handle, fixes the dialog look.
#include <windows.h>

#include "frame/look_detection.h"
#include "frame/module_globals.h"

void DetectNewLook() { newLook = NewLookForVersion(GetVersion()); }

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) moduleInstance = instance;
    DetectNewLook();
    return TRUE;
}
