// Ctrl-C: a request to stop, which the abort query answers and every stage
// of a command checks. Repeated requests are the same request; should the
// process still run a while after the first, it ends itself (after the
// registered clean-up), so that no request goes unanswered.
#pragma once

// Set by Ctrl-C, Ctrl-Break or a close of the console.
extern volatile long interruptRequested;
void InstallInterruptHandler();
// Runs before the process ends on its own after an unanswered request.
extern void (*interruptCleanup)();
