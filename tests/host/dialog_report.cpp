// Test helper run beside the host: prints every visible dialog box (class
// #32770) of other processes, with its controls, as the screen has them now,
// so that a test can click and type at the right places through the X server
// and read back what the dialogs hold. One line per window, fields separated
// by tabs, the text last (as UTF-8, with \r, \n, \t and \\ escaped):
//   dialog  WINDOW  PROCESS  LEFT TOP RIGHT BOTTOM  CAPTION
//   control ID  CLASS  LEFT TOP RIGHT BOTTOM  VISIBLE ENABLED CHECKED FOCUSED  TEXT
// Rectangles are in screen coordinates; a control's text is what it holds
// now (an edit control's contents, not its text at creation). With --serve
// it prints a report, closed by a line "end", for every line read from its
// standard input, until that ends: one process for a whole test.
//   dialog_report.exe [--serve]
#include <windows.h>

#include <cstdio>

namespace {

void PrintEscaped(const wchar_t* wide) {
    char text[4096];
    int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, sizeof text, nullptr, nullptr);
    if (length <= 0) text[0] = 0;
    for (const char* c = text; *c; ++c) {
        switch (*c) {
        case '\r': std::fputs("\\r", stdout); break;
        case '\n': std::fputs("\\n", stdout); break;
        case '\t': std::fputs("\\t", stdout); break;
        case '\\': std::fputs("\\\\", stdout); break;
        default: std::fputc(*c, stdout);
        }
    }
    std::fputc('\n', stdout);
}

// The text a window holds, asked of its own thread; a window that does not
// answer within a second counts as empty.
void TextOf(HWND window, wchar_t* text, int size) {
    text[0] = 0;
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, WPARAM(size), LPARAM(text), SMTO_ABORTIFHUNG, 1000, &copied))
        text[0] = 0;
    text[size - 1] = 0;
}

struct Report {
    HWND focus;
};

BOOL CALLBACK PrintControl(HWND child, LPARAM data) {
    const Report* report = reinterpret_cast<const Report*>(data);
    wchar_t className[64], text[2048];
    GetClassNameW(child, className, 64);
    char name[64];
    WideCharToMultiByte(CP_UTF8, 0, className, -1, name, sizeof name, nullptr, nullptr);
    RECT r{};
    GetWindowRect(child, &r);
    DWORD_PTR checked = 0;
    SendMessageTimeoutW(child, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 1000, &checked);
    bool button = lstrcmpiW(className, L"Button") == 0;
    TextOf(child, text, 2048);
    std::printf("control\t%d\t%s\t%ld %ld %ld %ld\t%d %d %d %d\t", GetDlgCtrlID(child), name, r.left, r.top,
                r.right, r.bottom, IsWindowVisible(child) ? 1 : 0, IsWindowEnabled(child) ? 1 : 0,
                button && checked == BST_CHECKED ? 1 : 0, child == report->focus ? 1 : 0);
    PrintEscaped(text);
    return TRUE;
}

BOOL CALLBACK PrintDialog(HWND window, LPARAM) {
    char className[64];
    GetClassNameA(window, className, sizeof className);
    DWORD process = 0;
    DWORD thread = GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId() || !IsWindowVisible(window) || lstrcmpA(className, "#32770") != 0)
        return TRUE;
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    Report report{GetGUIThreadInfo(thread, &gui) ? gui.hwndFocus : nullptr};
    RECT r{};
    GetWindowRect(window, &r);
    wchar_t caption[512];
    TextOf(window, caption, 512);
    std::printf("dialog\t%llu\t%lu\t%ld %ld %ld %ld\t", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)),
                process, r.left, r.top, r.right, r.bottom);
    PrintEscaped(caption);
    EnumChildWindows(window, PrintControl, reinterpret_cast<LPARAM>(&report));
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || lstrcmpA(argv[1], "--serve") != 0) {
        EnumWindows(PrintDialog, 0);
        std::fflush(stdout);
        return 0;
    }
    char line[256];
    while (std::fgets(line, sizeof line, stdin)) {
        EnumWindows(PrintDialog, 0);
        std::puts("end");
        std::fflush(stdout);
    }
    return 0;
}
