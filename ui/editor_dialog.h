// The formula editor dialog: four formulas, eight sliders, the live preview,
// error marks, and the Load, Save and Make commands.
#pragma once

#include <windows.h>

#include <cstdint>

// The error-mark icon (resource 201), loaded each time the editor runs.
extern HICON errorIcon;

// Runs the editor over the working record; 1 when the user accepted with OK,
// 0 otherwise (Cancel, a failed start, no slider class).
int32_t RunEditorDialog();

// The template for a screen of the given height: compact up to 600 pixels.
int EditorTemplateFor(int screenHeight);

// Run from WM_INITDIALOG: caption, slider ranges, preview sample, texts and
// values, a first compilation (its marks stay hidden), the A row hidden for
// fewer than four planes, the timer. 0 when the host gave no sample.
int32_t InitEditorDialog(HWND window);

extern "C" INT_PTR CALLBACK CorvellaDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
