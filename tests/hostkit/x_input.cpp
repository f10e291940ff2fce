// xdotool started through Wine, which runs Unix programs but gives them no
// process handle: a shell around it writes the exit status to a file.
#include "tests/hostkit/x_input.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr DWORD kToolTimeoutMs = 15000;

// Reads the status file; -1 while it is not complete.
int ReadStatus(const char* path) {
    FILE* file = std::fopen(path, "r");
    if (!file) return -1;
    int status = -1;
    char end = 0;
    if (std::fscanf(file, "%d%c", &status, &end) != 2 || end != '\n') status = -1;
    std::fclose(file);
    return status;
}

}  // namespace

bool RunUnixCommand(const std::string& shellCommand) {
    static long counter = 0;
    char unixPath[128], dosPath[128], lockPath[140];
    // Programs under other Wine servers (the other width's suite, another
    // display's prefix) can have the same process id: a name is taken only
    // once its lock file was made here, so no two runs share a status file.
    HANDLE lock = INVALID_HANDLE_VALUE;
    for (int tries = 0; lock == INVALID_HANDLE_VALUE && tries < 1000; ++tries) {
        long n = InterlockedIncrement(&counter);
        std::snprintf(unixPath, sizeof unixPath, "/tmp/corvella-xdotool-%lu-%ld", GetCurrentProcessId(), n);
        std::snprintf(dosPath, sizeof dosPath, "Z:%s", unixPath);
        for (char* c = dosPath; *c; ++c)
            if (*c == '/') *c = '\\';
        std::snprintf(lockPath, sizeof lockPath, "%s.lock", dosPath);
        lock = CreateFileA(lockPath, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    }
    if (lock == INVALID_HANDLE_VALUE) return false;
    DeleteFileA(dosPath);
    std::string command = "Z:\\bin\\sh -c \"" + shellCommand + "; echo $? > " + unixPath + ".part && mv " +
                          unixPath + ".part " + unixPath + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        CloseHandle(lock);
        return false;
    }
    if (process.hProcess) CloseHandle(process.hProcess);
    if (process.hThread) CloseHandle(process.hThread);
    int status = -1;
    for (DWORD start = GetTickCount(); GetTickCount() - start < kToolTimeoutMs; Sleep(10))
        if ((status = ReadStatus(dosPath)) >= 0) break;
    DeleteFileA(dosPath);
    CloseHandle(lock);
    return status == 0;
}

bool XDoTool(const std::string& args) { return RunUnixCommand("xdotool " + args); }

unsigned long XWindowOf(void* window) {
    return static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(
        GetPropA(static_cast<HWND>(window), "__wine_x11_whole_window")));
}

bool FocusWindow(void* window) {
    HWND hwnd = static_cast<HWND>(window);
    unsigned long xWindow = XWindowOf(hwnd);
    if (!xWindow) return false;
    char args[64];
    std::snprintf(args, sizeof args, "windowfocus %lu", xWindow);
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!XDoTool(args)) continue;
        for (int i = 0; i < 100; ++i, Sleep(10))
            if (GetForegroundWindow() == hwnd) return true;
    }
    return false;
}
