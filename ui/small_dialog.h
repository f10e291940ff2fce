// The standalone filter dialog of a made filter: only the sliders exposed
// when the filter was made, each with its label, and the live preview.
#pragma once

#include <windows.h>

#include <cstdint>

// Compiles the fixed formulas and shows the exposed sliders; 1 to go on with
// the filter, 0 to cancel. A filter that exposes nothing runs without a dialog.
int32_t RunSmallDialog();

// Run from WM_INITDIALOG: compilation, caption, slider ranges, preview
// sample, values, and only the exposed sliders and labels shown. 0 when the
// host gave no sample.
int32_t InitSmallDialog(HWND window);

extern "C" INT_PTR CALLBACK SmallDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
