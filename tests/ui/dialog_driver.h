// Driving the module's slider dialogs as a person does: a host window owns
// them, the start selector runs the real modal loop on the test's thread,
// and a second thread acts on the open dialog with real input through the X
// server (xdotool), then reads back what the controls show.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "records/filter_state.h"
#include "tests/module/module_driver.h"
#include "tests/hostkit/x_input.h"

// A text quoted for the shell line that XDoTool runs.
std::string ShellQuoted(const std::string& text);

// Real input through the X server: typing, keys, clicks, drags (FocusWindow
// and XDoTool of tests/hostkit/x_input.h give the focus and run xdotool).
bool TypeText(const std::string& text);
bool PressKeys(const std::string& keys);  // xdotool key names, e.g. "Escape" or "ctrl+a"
bool ClickAt(POINT screen);
bool DragFromTo(POINT from, POINT to);
// Screen point at the given fraction of a control's width, mid-height.
POINT PointIn(HWND control, double across = 0.5);

// What the X server shows in a rectangle of the screen, as rows of RGB
// bytes (ImageMagick's import reads the screen as a person sees it); false
// when it could not be read.
bool CaptureScreen(const RECT& area, std::vector<uint8_t>* rgb);

// Waits up to timeoutMs until check() holds; returns its last result.
bool WaitFor(const std::function<bool()>& check, uint32_t timeoutMs = 3000);

std::string ItemText(HWND dialog, int id);
bool ItemVisible(HWND dialog, int id);
// Which control of the dialog has the keyboard focus (0 when none of its own).
int FocusedId(HWND dialog);
// Presses Tab `presses` times, one by one, and gives the control that has
// the focus after each press.
std::vector<int> TabStops(HWND dialog, int presses);
// Whether `seen` goes round `cycle` (from any of its members) and nowhere else.
bool GoesRound(const std::vector<int>& seen, const std::vector<int>& cycle);
// The selection of an edit control: start and end.
std::pair<int32_t, int32_t> Selection(HWND dialog, int id);

// A host with a main window over the real module: image, block and selector
// calls of the test host, the start selector with the dialog open.
class DialogHost {
public:
    // Over the module at path (default: Corvella.qfl beside the test).
    explicit DialogHost(const char* path = nullptr);
    ~DialogHost();
    bool Loaded() const { return session.module != nullptr; }

    // Parameters and prepare for a width x height image of `planes` planes.
    void Prepare(int32_t width, int32_t height, int32_t planes);
    // The start selector; while its dialog is open, act(dialog) runs on a
    // thread of its own. A dialog left open by act is cancelled and noted.
    int16_t Start(const std::function<void(HWND dialog)>& act);

    // showPixels calls so far; safe to read while the dialog runs.
    long Draws() const { return draws; }

    ParmRecord& Record() { return *SessionState(&session)->paramsRef; }
    FilterState& State() { return *SessionState(&session); }
    void SetFormulas(const char* r, const char* g, const char* b, const char* a);

    ModuleSession session;
    HWND window = nullptr;  // the host's main window
    bool dialogOpened = false;
    bool leftOpen = false;  // act did not close the dialog
    HWND lastDialog = nullptr;
    volatile long draws = 0;
    ShowPixelsProc recordShown = nullptr;  // the test host's own callback
};
