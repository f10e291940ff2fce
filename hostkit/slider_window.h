// The "slider" control's window procedure and its notification message.
#pragma once

#include <windows.h>

LRESULT CALLBACK SliderWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The registered message the sliders send their dialog; 0 if none could be had.
UINT SliderNotifyMessage();
