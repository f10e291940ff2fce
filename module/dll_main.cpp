// The module's load-time entry: keeps the instance handle, fixes the dialog
// look, and ends the idle workers of full runs before the module leaves the
// process or their host's thread ends. At process end (reserved non-null)
// the system has ended every other thread already.
#include <windows.h>

#include "module/look_detection.h"
#include "platform/module_globals.h"
#include "platform/worker_threads.h"

void DetectNewLook() { newLook = NewLookForVersion(GetVersion()); }

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) moduleInstance = instance;
    if (reason == DLL_PROCESS_DETACH && !reserved) EndWorkersAtUnload();
    if (reason == DLL_THREAD_DETACH) EndWorkersOfThread(GetCurrentThreadId());
    DetectNewLook();
    return TRUE;
}
