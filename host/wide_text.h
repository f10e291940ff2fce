// Text in the host is UTF-8: arguments arrive as UTF-16 and are converted
// once, file names go back to UTF-16 at each Win32 call, and the console is
// told to show UTF-8. So any name the file system holds can be opened, and
// messages show it as it was typed.
#pragma once

#include <cstddef>

// Room for a path as Win32 takes it, in UTF-16 units.
constexpr size_t kWidePathSize = 2048;

struct WidePath {
    wchar_t text[kWidePathSize];
};

// False (and an empty result) when the text is not valid UTF-8 or too long.
bool ToWide(const char* utf8, WidePath* wide);
// False (and an empty result) when the result does not fit.
bool ToUtf8(const wchar_t* wide, char* utf8, size_t utf8Size);

// Standard output and error: bytes pass unchanged (line feeds stay line
// feeds), and a console shows them as UTF-8.
void SetUpConsoleText();
// The command line as UTF-8 arguments, from the process's UTF-16 one; argv
// lives as long as the process.
bool Utf8Arguments(int argc, wchar_t** wideArgv, char*** argv);
