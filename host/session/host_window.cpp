// The host's main window, painted with the image scaled to its client area.
#include "host/session/host_window.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "host/session/pixel_drawing.h"
#include "host/wide_text.h"

namespace {

constexpr const wchar_t* kClassName = L"QfhostMainWindow";
constexpr int kMaxSide = 720;

const Image* shownImage = nullptr;

void PaintImage(HWND window, HDC dc) {
    RECT client;
    GetClientRect(window, &client);
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    const Image* image = shownImage;
    if (!image || !image->pixels) return;
    int width = client.right, height = client.bottom;
    // Scaled to fit, aspect kept.
    if (int64_t(width) * image->height > int64_t(height) * image->width)
        width = int(int64_t(height) * image->width / image->height);
    else
        height = int(int64_t(width) * image->height / image->width);
    size_t count = size_t(image->width) * image->height;
    uint32_t* bits = static_cast<uint32_t*>(std::malloc(count * 4));
    if (!bits) return;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = image->pixels + i * image->planes;
        bits[i] = RgbBits(p[0], p[1], p[2]);
    }
    DrawRgbBits(dc, bits, image->width, image->height, (client.right - width) / 2, (client.bottom - height) / 2,
                width, height);
    std::free(bits);
}

LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        PaintImage(window, dc);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

bool RegisterHostClass(HINSTANCE instance) {
    WNDCLASSW windowClass;
    if (GetClassInfoW(instance, kClassName, &windowClass)) return true;
    std::memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = HostWindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kClassName;
    return RegisterClassW(&windowClass) != 0;
}

// Wine names each desktop's display driver in the registry, under the
// adapter key that a property of the desktop window gives: a driver there
// shows windows, an error in its place does not. Asking loads this
// process's display driver for the desktop, for good.
bool DesktopShowsWindows() {
    HWND desktop = GetDesktopWindow();
    ATOM guid = desktop ? ATOM(uintptr_t(GetPropW(desktop, L"__wine_display_device_guid"))) : 0;
    wchar_t name[64], key[160];
    if (!guid || !GlobalGetAtomNameW(guid, name, 64)) return true;  // not Wine's: nothing to tell
    std::swprintf(key, 160, L"System\\CurrentControlSet\\Control\\Video\\{%ls}\\0000", name);
    HKEY adapter;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, &adapter) != ERROR_SUCCESS) return true;
    bool shows = RegQueryValueExW(adapter, L"DriverError", nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS;
    RegCloseKey(adapter);
    return shows;
}

// The question asked of a copy of this program (its exit code the answer),
// with streams of its own, as the desktop's background programs it may start
// inherit them.
bool DesktopShowsWindowsAsked() {
    WidePath self;
    DWORD length = GetModuleFileNameW(nullptr, self.text, DWORD(kWidePathSize));
    if (length == 0 || length >= kWidePathSize) return true;
    wchar_t commandLine[kWidePathSize + 32];
    std::swprintf(commandLine, kWidePathSize + 32, L"\"%ls\" %ls", self.text, kDesktopProbe);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE none = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = none;
    PROCESS_INFORMATION process{};
    bool started = CreateProcessW(self.text, commandLine, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                  &process);
    if (none != INVALID_HANDLE_VALUE) CloseHandle(none);
    if (!started) return true;
    DWORD code = 0;
    bool answered = WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0 &&
                    GetExitCodeProcess(process.hProcess, &code);
    if (!answered) TerminateProcess(process.hProcess, 0);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return !answered || code != kDesktopShowsNothing;
}

}  // namespace

void* CreateHostWindow(const Image* image, const char* title) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    if (!RegisterHostClass(instance)) return nullptr;
    shownImage = image;
    int width = kMaxSide, height = kMaxSide * 3 / 4;
    if (image && image->width > 0 && image->height > 0) {
        if (image->width >= image->height) height = int(int64_t(kMaxSide) * image->height / image->width);
        else width = int(int64_t(kMaxSide) * image->width / image->height);
    }
    RECT frame{0, 0, width, height};
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    // In the middle of the screen, so that the dialogs centred on it are too.
    RECT work{0, 0, 0, 0};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    int outerWidth = frame.right - frame.left, outerHeight = frame.bottom - frame.top;
    int left = work.left + (work.right - work.left - outerWidth) / 2;
    int top = work.top + (work.bottom - work.top - outerHeight) / 2;
    // The title names the image as typed, in any script.
    WidePath caption;
    if (!ToWide(title, &caption)) caption.text[0] = 0;
    HWND window = CreateWindowExW(0, kClassName, caption.text, WS_OVERLAPPEDWINDOW, left > 0 ? left : 0, top > 0 ? top : 0,
                                  outerWidth, outerHeight, nullptr, nullptr, instance, nullptr);
    if (!window) return nullptr;
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    return window;
}

void UseDesktopThatShows() {
    wchar_t display[128], name[160];
    DWORD length = GetEnvironmentVariableW(L"DISPLAY", display, 128);
    if (length == 0 || length >= 128 || DesktopShowsWindowsAsked()) return;
    std::swprintf(name, 160, L"qfhost %ls", display);
    HDESK desktop = CreateDesktopW(name, nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    if (desktop) SetThreadDesktop(desktop);
}

int AnswerDesktopProbe() {
    return DesktopShowsWindows() ? 0 : kDesktopShowsNothing;
}

void DestroyHostWindow(void* window) {
    if (window) DestroyWindow(static_cast<HWND>(window));
    shownImage = nullptr;
}
