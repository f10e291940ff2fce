// The console's stop events turned into the host's interrupt request, with
// a last resort for a run that does not answer.
#include "host/interrupt.h"

#include <windows.h>

#include <cstdio>

#include "host/exit_codes.h"

volatile long interruptRequested = 0;
void (*interruptCleanup)() = nullptr;

namespace {

// A run answers within a few rows; a module that does not is ended after this.
constexpr DWORD kAnswerMilliseconds = 10000;

DWORD WINAPI EndUnanswered(void*) {
    Sleep(kAnswerMilliseconds);
    std::fprintf(stderr, "%s: interrupted; the filter did not stop, so the run was ended; nothing was written\n",
                 ProgramName());
    std::fflush(stderr);
    if (interruptCleanup) interruptCleanup();
    TerminateProcess(GetCurrentProcess(), ExitCancelled);
    return 0;
}

BOOL WINAPI InterruptHandler(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    if (InterlockedExchange(&interruptRequested, 1) == 0) {
        HANDLE watch = CreateThread(nullptr, 0, EndUnanswered, nullptr, 0, nullptr);
        if (watch) CloseHandle(watch);
    }
    return TRUE;
}

}  // namespace

void InstallInterruptHandler() {
    SetConsoleCtrlHandler(InterruptHandler, TRUE);
}
