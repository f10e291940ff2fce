// A watcher thread for dialog tests: notes every visible top-level window the
// process opens, reads its texts and answers it, so no test hangs on a dialog.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum WatchAnswer : int32_t {
    AnswerEnter,   // the default button pressed (a Return key press when it has none)
    AnswerEscape,  // an Escape key press
    AnswerClose,   // WM_CLOSE
    AnswerNone,    // leave it open (the test answers it itself)
};

struct SeenWindow {
    void* window;  // HWND
    void* owner;   // HWND
    void* icon;    // the icon of its first icon static, if any
    std::string className;
    std::string caption;
    std::vector<std::pair<int32_t, std::string>> controls;  // id and text of every child
};

struct WindowWatch {
    void* thread = nullptr;  // HANDLE
    volatile long stop = 0;
    WatchAnswer answer = AnswerEnter;
    std::vector<void*> ignored;  // windows the test itself opened
    std::vector<SeenWindow> seen;  // read only after StopWindowWatch
};

void StartWindowWatch(WindowWatch* watch, WatchAnswer answer);
void StopWindowWatch(WindowWatch* watch);

// Text of control id in a seen window, or "<none>" when it has no such child.
std::string ControlText(const SeenWindow& window, int32_t id);

// Waits up to timeoutMs for a visible top-level window of this process that is
// not in `ignored` and for its initialisation to end; returns it, or 0.
void* WaitForWindow(uint32_t timeoutMs, const std::vector<void*>& ignored = {});
