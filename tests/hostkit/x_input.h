// Real keyboard and mouse input through the X server, for dialog tests under
// Wine: xdotool runs as a Unix program beside the test, as a person's input
// would arrive. The pointer and the keyboard focus are shared by everything
// on the display, so tests that use them run alone (INPUT in CMake).
#pragma once

#include <string>

// Runs a command line of the Unix shell and waits for it; true on exit 0.
bool RunUnixCommand(const std::string& command);

// Runs `xdotool ARGS` and waits for it to finish; true when it succeeded.
bool XDoTool(const std::string& args);

// The X window behind a top-level Wine window (HWND), or 0.
unsigned long XWindowOf(void* window);

// Gives the top-level window the keyboard focus of the X server (there is
// no window manager to do it) and waits until Wine has made it active.
bool FocusWindow(void* window);
