// Test helper run beside the host: waits for a dialog box (class #32770) of
// another process, prints its caption and texts (as UTF-8), then presses its
// OK button. CAPTION is matched in the system's ANSI code page; an empty one
// matches only a dialog without a caption (an about box), so that another
// program's dialog, such as the system's report of a program that crashed,
// is not taken for it. Without CAPTION any dialog is taken.
//   dialog_closer.exe [CAPTION] [SECONDS]
// Exit 0 when a dialog was found and closed, 1 when none came in time.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Search {
    const char* caption;  // null: any dialog
    HWND found;
};

BOOL CALLBACK CheckWindow(HWND window, LPARAM data) {
    Search* search = reinterpret_cast<Search*>(data);
    char className[64], caption[256];
    GetClassNameA(window, className, sizeof className);
    GetWindowTextA(window, caption, sizeof caption);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId() || !IsWindowVisible(window) || std::strcmp(className, "#32770") != 0)
        return TRUE;
    if (search->caption && std::strcmp(caption, search->caption) != 0) return TRUE;
    search->found = window;
    return FALSE;
}

// A window's text as UTF-8, whatever code page the window's owner works in.
void TextOf(HWND window, char* text, int size) {
    wchar_t wide[512];
    text[0] = 0;
    if (GetWindowTextW(window, wide, 512) > 0) {
        int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, size, nullptr, nullptr);
        if (length <= 0) text[0] = 0;
    }
}

BOOL CALLBACK PrintText(HWND child, LPARAM) {
    char text[1600];
    TextOf(child, text, sizeof text);
    if (text[0]) std::printf("text: %s\n", text);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    Search search{argc > 1 ? argv[1] : nullptr, nullptr};
    int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
    for (int i = 0; i < seconds * 10 && !search.found; ++i) {
        EnumWindows(CheckWindow, reinterpret_cast<LPARAM>(&search));
        if (!search.found) Sleep(100);
    }
    if (!search.found) {
        std::printf("no dialog\n");
        return 1;
    }
    Sleep(300);  // let it finish painting
    char caption[1600];
    TextOf(search.found, caption, sizeof caption);
    HWND owner = GetWindow(search.found, GW_OWNER);
    std::printf("caption: %s\nowned: %s\n", caption, owner ? "yes" : "no");
    EnumChildWindows(search.found, PrintText, 0);
    std::fflush(stdout);
    HWND ok = GetDlgItem(search.found, IDOK);
    if (ok) PostMessageA(search.found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), LPARAM(ok));
    else PostMessageA(search.found, WM_COMMAND, IDOK, 0);
    return 0;
}
