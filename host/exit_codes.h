// Exit codes of the substitute host's commands.
#pragma once

enum ExitCode {
    ExitDone = 0,
    ExitCancelled = 1,   // cancelled in a dialog, or aborted (Ctrl-C)
    ExitUsage = 2,
    ExitNotCompiled = 2, // a formula that does not compile (apply and check)
    ExitFileError = 3,   // a file could not be read or written
    ExitModuleError = 4, // load error, missing entry point, negative result code
};

// The name the messages use for the program ("qfhost", or what the launcher
// sets in QFHOST_NAME).
const char* ProgramName();
