// Texts fitted to the room of a static control, for fields longer than
// their place (the about box's copyright and author hold up to 255
// characters in a few lines).
#pragma once

#include <windows.h>

#include <cstddef>

// Room for a fitted text field of up to kFittedFieldMax characters: its
// characters, a line break after each line and the ellipsis.
constexpr size_t kFittedFieldMax = 256;
constexpr size_t kFittedTextSize = 3 * kFittedFieldMax + 8;

// The lines of text (at most size bytes, ending at a NUL if there is one)
// that fit `width` pixels and `lineCount` lines in dc's font, joined by line
// breaks, into out (outSize bytes, NUL-terminated): words wrap at spaces, a
// word wider than a line continues on the next, and when the lines run out
// the last one shown ends in "...". Runs of spaces, tabs and line breaks
// count as one space.
void FitText(HDC dc, const char* text, size_t size, int width, int lineCount, char* out, size_t outSize);

// The same for the client area of a control in its font.
void FitTextToControl(HWND control, const char* text, size_t size, char* out, size_t outSize);
