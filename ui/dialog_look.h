// The look shared by all dialogs of the module: on the new look, background,
// static texts and buttons in the system's button-face colour.
#pragma once

#include <windows.h>

#include <cstdint>

// A solid brush of COLOR_BTNFACE while a dialog runs on the new look, else 0.
extern HBRUSH dialogBrush;

// Deletes the dialog brush, then creates a new one when noNew is 0. Returns
// the new brush, or noNew when none was created.
INT_PTR ResetDialogBrush(int32_t noNew);

// Fills the window's client rectangle of dc with colour.
void EraseDialogBackground(HWND window, HDC dc, COLORREF colour);

// The handling of WM_ERASEBKGND, WM_CTLCOLORBTN and WM_CTLCOLORSTATIC that
// every dialog procedure of the module shares; returns what the procedure
// returns for the message (FALSE on the old look).
INT_PTR DialogLookMessage(HWND window, UINT message, WPARAM wParam);

// The host's main window, owner of the module's dialogs: the handle that
// hostWindowRef of the host block leads to, or 0 for a host without one.
HWND HostMainWindow();

// Runs a modal dialog from template id with the brush life cycle around it:
// on the new look a fresh brush just before the loop, none just after.
INT_PTR RunModalDialog(int id, HWND owner, DLGPROC procedure);
