// The about command: the about selector, with a host window as owner.
#include <windows.h>

#include <cstdio>

#include "host/commands/command_line.h"
#include "host/commands/commands.h"
#include "host/exit_codes.h"
#include "host/file_io.h"
#include "host/session/host_session.h"

// Opens a session on the module without an image, runs the about selector if that worked, and
// closes the session either way. The failure text sits in a local buffer, so it can still be
// printed after the close.
int RunAbout(int argc, char** argv) {
    AboutOptions o;
    int code = ParseAbout(argc, argv, &o);
    if (code != ExitDone) return code;
    char path[MAX_PATH];
    ModulePathOrDefault(o.module, path, sizeof path);
    static HostSession session;
    char reason[512];
    code = OpenSession(&session, path, ProgramName(), nullptr, reason, sizeof reason);
    if (code == ExitDone) code = RunAboutSelector(&session, reason, sizeof reason);
    CloseSession(&session);
    if (code != ExitDone) return Fail(code, "%s", reason);
    return ExitDone;
}
