// Ctrl-C: a request to stop, which the abort query answers.
#pragma once

// Set by Ctrl-C, Ctrl-Break or a close of the console.
extern volatile long interruptRequested;
void InstallInterruptHandler();
