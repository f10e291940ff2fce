// The Build dialog: the texts, file name, sliders and maps of a new
// standalone filter, written into the Make command's copy of the record.
#pragma once

#include <windows.h>

#include <cstdint>

// Runs the dialog over buildParamsRef, owned by the editor; 1 when the user
// confirmed with OK, 0 otherwise.
int32_t RunBuildDialog();

void InitBuildDialog(HWND window);

extern "C" INT_PTR CALLBACK BuildDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
