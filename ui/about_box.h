// The about box: dialog 103 with the working filter's title, copyright and author.
#pragma once

#include <windows.h>

// Shows the about box over the host's window (from the about record in
// currentBlock) until Enter or a click closes it.
void RunAboutBox();

extern "C" INT_PTR CALLBACK AboutDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
