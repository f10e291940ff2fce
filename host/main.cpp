// qfhost: the substitute host image editor's command line and its dispatch.
#include <cstdio>
#include <cstring>

#include "host/callbacks.h"
#include "host/check_command.h"
#include "host/command_line.h"
#include "host/commands.h"
#include "host/exit_codes.h"

// Arguments reach the commands as typed: no wildcard expansion by the runtime.
extern "C" {
int _dowildcard = 0;
}

int main(int argc, char** argv) {
    InstallInterruptHandler();
    if (argc < 2) {
        PrintUsage(stderr);
        return ExitUsage;
    }
    const char* command = argv[1];
    int rest = argc - 2;
    char** args = argv + 2;
    if (std::strcmp(command, "--help") == 0 || std::strcmp(command, "-h") == 0 || std::strcmp(command, "help") == 0) {
        PrintUsage(stdout);
        return ExitDone;
    }
    if (std::strcmp(command, "apply") == 0) return RunApply(rest, args);
    if (std::strcmp(command, "about") == 0) return RunAbout(rest, args);
    if (std::strcmp(command, "filters") == 0) return RunFilters(rest, args);
    if (std::strcmp(command, "check") == 0) return RunCheckCommand(rest, args);
    if (std::strcmp(command, "bench") == 0) return RunBench(rest, args);
    return Fail(ExitUsage, "unknown command '%s' (see --help)", command);
}
