// UTF-8 and UTF-16 conversions for file names, arguments and the console.
#include "host/wide_text.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

bool ToWide(const char* utf8, WidePath* wide) {
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide->text, int(kWidePathSize));
    if (length > 0) return true;
    wide->text[0] = 0;
    return false;
}

bool ToUtf8(const wchar_t* wide, char* utf8, size_t utf8Size) {
    int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, int(utf8Size), nullptr, nullptr);
    if (length > 0) return true;
    if (utf8Size) utf8[0] = 0;
    return false;
}

void SetUpConsoleText() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
    // A console decodes each write on its own: buffered streams hand it whole
    // lines (messages flush), not the bytes of a character one at a time.
    static char outBuffer[8192], errorBuffer[4096];
    std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
    std::setvbuf(stderr, errorBuffer, _IOFBF, sizeof errorBuffer);
}

bool Utf8Arguments(int argc, wchar_t** wideArgv, char*** argv) {
    char** out = static_cast<char**>(std::calloc(size_t(argc) + 1, sizeof(char*)));
    if (!out) return false;
    for (int i = 0; i < argc; ++i) {
        int size = WideCharToMultiByte(CP_UTF8, 0, wideArgv[i], -1, nullptr, 0, nullptr, nullptr);
        out[i] = static_cast<char*>(std::malloc(size > 0 ? size_t(size) : 1));
        if (!out[i]) return false;
        if (size <= 0 || !WideCharToMultiByte(CP_UTF8, 0, wideArgv[i], -1, out[i], size, nullptr, nullptr))
            out[i][0] = 0;
    }
    *argv = out;
    return true;
}
