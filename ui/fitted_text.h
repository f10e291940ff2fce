// Texts fitted to the room of a static control, for fields longer than
// their place (the about box's copyright and author hold up to 255
// characters in a few lines).
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

// The lines of text (at most size bytes, ending at a NUL if there is one)
// that fit the control's client area in its font, joined by line breaks:
// words wrap at spaces, a word wider than a line continues on the next, and
// when the lines run out the last one shown ends in "...".
std::string FitTextToControl(HWND control, const char* text, size_t size);

// The same for a room of width x lineCount lines, measured in dc.
std::string FitText(HDC dc, const char* text, size_t size, int width, int lineCount);
