// The console's stop events turned into the host's interrupt request, with
// a last resort for a run that does not answer.
#include "host/session/interrupt.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "host/exit_codes.h"

volatile long interruptRequested = 0;
void (*interruptCleanup)() = nullptr;

namespace {

// A run answers within a few rows; a module that does not is ended after this.
constexpr DWORD kAnswerMilliseconds = 10000;

// A file of the launcher's state folder; false when there is none.
bool StateFile(const char* name, wchar_t* path, size_t pathSize) {
    wchar_t folder[600];
    DWORD length = GetEnvironmentVariableW(L"QFHOST_STATE", folder, DWORD(sizeof folder / sizeof folder[0]));
    if (length == 0 || length >= sizeof folder / sizeof folder[0]) return false;
    return std::swprintf(path, pathSize, L"%ls\\%hs", folder, name) > 0;
}

void WriteOutcome(const char* text) {
    wchar_t path[700];
    if (!StateFile("outcome", path, sizeof path / sizeof path[0])) return;
    HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text, DWORD(std::strlen(text)), &written, nullptr);
    CloseHandle(file);
}

DWORD WINAPI EndUnanswered(void*) {
    Sleep(kAnswerMilliseconds);
    std::fprintf(stderr, "%s: interrupted; the filter did not stop, so the run was ended; nothing was written\n",
                 ProgramName());
    std::fflush(stderr);
    if (interruptCleanup) interruptCleanup();
    RecordOutcome(ExitCancelled);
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

bool StopRequested() {
    return interruptRequested != 0;
}

void InstallInterruptHandler() {
    SetConsoleCtrlHandler(InterruptHandler, TRUE);
}

// Said only once Ctrl-C is taken, and the launcher's earlier request looked
// for only after saying it: a request either finds this process taking
// Ctrl-C or is found here, and is then taken as a Ctrl-C. No module runs yet,
// so no watch is started for it: the command ends at its first check, and a
// thread still starting while the process ends makes Wine crash or print
// its own messages on the way out.
void AnnounceStart() {
    WriteOutcome("started\n");
    wchar_t path[700];
    if (StateFile("stop", path, sizeof path / sizeof path[0]) && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES)
        InterlockedExchange(&interruptRequested, 1);
}

void RecordOutcome(int code) {
    char text[16];
    std::snprintf(text, sizeof text, "%d\n", code);
    WriteOutcome(text);
}
