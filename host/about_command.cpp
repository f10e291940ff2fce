// The about command: the about selector, with a host window as owner.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "host/command_line.h"
#include "host/commands.h"
#include "host/exit_codes.h"
#include "host/file_io.h"
#include "host/host_session.h"
#include "host/host_window.h"

// Runs the module's about selector from the command line, with one static session carrying the
// module, the window and the about record between steps. Each failure after loading unloads the
// module again, and on the normal path unloading comes before the window is destroyed.
int RunAbout(int argc, char** argv) {
    AboutOptions o;
    int code = ParseAbout(argc, argv, &o);
    if (code == kShowHelp) {
        PrintUsage(stdout);
        return ExitDone;
    }
    if (code != ExitDone) return code;
    char path[MAX_PATH];
    ModulePathOrDefault(o.module, path, sizeof path);
    static HostSession session;
    std::memset(&session, 0, sizeof session);
    char reason[512];
    code = LoadFilterModule(path, &session, reason, sizeof reason);
    if (code != ExitDone) return Fail(code, "%s", reason);
    session.hostWindow = CreateHostWindow(nullptr, ProgramName());
    if (!session.hostWindow) {
        UnloadFilterModule(&session);
        return Fail(ExitUsage, "about needs a display, and no window could be opened");
    }
    // The record gets the address of the session's field, not the handle itself, so the session
    // must stay in place during the selector.
    session.about.hostWindowRef = &session.hostWindow;
    code = RunAboutSelector(&session, reason, sizeof reason);
    UnloadFilterModule(&session);
    DestroyHostWindow(session.hostWindow);
    if (code != ExitDone) return Fail(code, "%s", reason);
    return ExitDone;
}
