// The window watcher: polls the process's top-level windows from its own thread.
#include "tests/module/window_watch.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace {

// The tests run on a bare virtual display without a window manager, where
// Wine waits two seconds for each managed window to be withdrawn. Windows of
// this executable are made unmanaged (a volatile per-program Wine setting,
// read when the first window opens; gone with the Wine server).
int KeepWindowsUnmanaged() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 0;
    const char* name = std::strrchr(path, '\\') ? std::strrchr(path, '\\') + 1 : path;
    char key[MAX_PATH + 64];
    wsprintfA(key, "Software\\Wine\\AppDefaults\\%s\\X11 Driver", name);
    HKEY handle;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &handle,
                        nullptr) != ERROR_SUCCESS)
        return 0;
    RegSetValueExA(handle, "Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>("N"), 2);
    RegCloseKey(handle);
    return 1;
}

const int windowsUnmanaged = KeepWindowsUnmanaged();

struct Search {
    const std::vector<void*>* skip;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != GetCurrentProcessId() || !IsWindowVisible(window)) return TRUE;
    if (std::find(search->skip->begin(), search->skip->end(), window) != search->skip->end()) return TRUE;
    search->found.push_back(window);
    return TRUE;
}

std::vector<HWND> OpenWindows(const std::vector<void*>& skip) {
    Search search{&skip, {}};
    EnumWindows(CollectWindow, LPARAM(&search));
    return search.found;
}

BOOL CALLBACK ReadControl(HWND child, LPARAM data) {
    auto* seen = reinterpret_cast<SeenWindow*>(data);
    char text[512] = {};
    GetWindowTextA(child, text, sizeof text);
    seen->controls.emplace_back(GetDlgCtrlID(child), text);
    GetClassNameA(child, text, sizeof text);
    bool iconStatic = lstrcmpiA(text, "Static") == 0 && (GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON;
    if (iconStatic && !seen->icon) seen->icon = reinterpret_cast<void*>(SendMessageA(child, STM_GETICON, 0, 0));
    return TRUE;
}

SeenWindow Read(HWND window) {
    SeenWindow seen{window, GetWindow(window, GW_OWNER), nullptr, {}, {}, {}};
    char text[512] = {};
    GetClassNameA(window, text, sizeof text);
    seen.className = text;
    GetWindowTextA(window, text, sizeof text);
    seen.caption = text;
    EnumChildWindows(window, ReadControl, LPARAM(&seen));
    return seen;
}

BOOL CALLBACK FindDefaultButton(HWND child, LPARAM data) {
    char name[16] = {};
    GetClassNameA(child, name, sizeof name);
    if (lstrcmpiA(name, "Button") != 0 || (GetWindowLongA(child, GWL_STYLE) & 0x0F) != BS_DEFPUSHBUTTON) return TRUE;
    *reinterpret_cast<HWND*>(data) = child;
    return FALSE;
}

// Enter presses the default button only while the window has the focus,
// which another test's window may hold; the button is pressed directly then.
void PressEnter(HWND window) {
    HWND button = nullptr;
    EnumChildWindows(window, FindDefaultButton, LPARAM(&button));
    if (button) {
        PostMessageA(button, BM_CLICK, 0, 0);
    } else {
        PostMessageA(window, WM_KEYDOWN, VK_RETURN, 1);
    }
}

void Answer(HWND window, WatchAnswer answer) {
    switch (answer) {
    case AnswerEnter: PressEnter(window); break;
    case AnswerEscape: PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 1); break;
    case AnswerClose: PostMessageA(window, WM_CLOSE, 0, 0); break;
    case AnswerNone: break;
    }
}

// Waits until the window's thread answers messages again: its modal loop
// runs, so the dialog's initialisation is over.
void WaitUntilReady(HWND window) {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, 2000, &ignored);
    Sleep(20);
}

DWORD WINAPI Watch(void* data) {
    auto* watch = static_cast<WindowWatch*>(data);
    std::vector<void*> handled = watch->ignored;
    while (!watch->stop) {
        for (HWND window : OpenWindows(handled)) {
            WaitUntilReady(window);
            watch->seen.push_back(Read(window));
            handled.push_back(window);
            Answer(window, watch->answer);
        }
        Sleep(20);
    }
    return 0;
}

}  // namespace

void StartWindowWatch(WindowWatch* watch, WatchAnswer answer) {
    watch->answer = answer;
    watch->stop = 0;
    watch->seen.clear();
    watch->thread = CreateThread(nullptr, 0, Watch, watch, 0, nullptr);
}

void StopWindowWatch(WindowWatch* watch) {
    if (!watch->thread) return;
    InterlockedExchange(&watch->stop, 1);
    WaitForSingleObject(watch->thread, INFINITE);
    CloseHandle(watch->thread);
    watch->thread = nullptr;
}

std::string ControlText(const SeenWindow& window, int32_t id) {
    for (const auto& [controlId, text] : window.controls)
        if (controlId == id) return text;
    return "<none>";
}

void* WaitForWindow(uint32_t timeoutMs, const std::vector<void*>& ignored) {
    DWORD start = GetTickCount();
    while (GetTickCount() - start < timeoutMs) {
        std::vector<HWND> open = OpenWindows(ignored);
        if (!open.empty()) {
            WaitUntilReady(open.front());
            return open.front();
        }
        Sleep(10);
    }
    return nullptr;
}
