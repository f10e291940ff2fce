// Ctrl-C: a request to stop, which the abort query answers and every stage
// of a command checks. Repeated requests are the same request; should the
// process still run a while after the first, it ends itself (after the
// registered clean-up), so that no request goes unanswered.
#pragma once

// Set by Ctrl-C, Ctrl-Break or a close of the console.
extern volatile long interruptRequested;
void InstallInterruptHandler();
// interruptRequested as a question, for the writers' abandon calls.
bool StopRequested();
// Runs before the process ends on its own after an unanswered request.
extern void (*interruptCleanup)();

// The launcher's side of a run, when QFHOST_STATE names a folder of its own:
// there it asks for a stop that comes before this process takes Ctrl-C (a
// file "stop"), and reads how the run ended (a file "outcome": "started"
// once Ctrl-C is taken, then the exit code). So a run that Wine ends before
// it could answer is never taken for one that finished.
void AnnounceStart();
void RecordOutcome(int code);
