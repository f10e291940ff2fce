// The console's stop events turned into the host's interrupt request.
#include "host/interrupt.h"

#include <windows.h>

volatile long interruptRequested = 0;

namespace {

BOOL WINAPI InterruptHandler(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    // A second Ctrl-C while the first is still unanswered ends the process.
    if (InterlockedExchange(&interruptRequested, 1) != 0 && event != CTRL_CLOSE_EVENT) return FALSE;
    return TRUE;
}

}  // namespace

void InstallInterruptHandler() {
    SetConsoleCtrlHandler(InterruptHandler, TRUE);
}
