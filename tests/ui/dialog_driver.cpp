// The dialog driver: xdotool through the X server, control read-back, and a
// host window over the test host's session.
#include "tests/ui/dialog_driver.h"

#include <cstdio>
#include <thread>

#include "tests/module/window_watch.h"
#include "tests/hostkit/x_input.h"

namespace {

// Limit on Start's search for the dialog; once it passes, act is not run and dialogOpened stays
// false.
constexpr uint32_t kDialogTimeoutMs = 10000;
// Time the dialog has to vanish after act returns, before Start counts it as left open and cancels
// it.
constexpr uint32_t kCloseTimeoutMs = 5000;

LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND MakeHostWindow() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = HostWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    windowClass.lpszClassName = "CorvellaDialogHost";
    // A second DialogHost in the process registers the name again, which fails harmlessly: the
    // window below uses the class already there.
    RegisterClassA(&windowClass);
    int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    HWND window = CreateWindowA("CorvellaDialogHost", "Dialog host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, width,
                                height, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    // Paints at once, since no message loop runs on this thread until a dialog opens.
    UpdateWindow(window);
    return window;
}

// The host whose draws are counted. The callback's arguments carry no host, so Prepare leaves it
// here; the host prepared last gets the calls.
DialogHost* drawingHost = nullptr;

void __cdecl CountedShowPixels(const void* desc, const void* sourceRect, int32_t destTop, int32_t destLeft,
                               void* deviceContext) {
    DialogHost* host = drawingHost;
    host->recordShown(desc, sourceRect, destTop, destLeft, deviceContext);
    // Counted after the recording, so a thread that sees Draws() grow finds that call's pixels
    // already recorded.
    InterlockedIncrement(&host->draws);
}

}  // namespace

std::string ShellQuoted(const std::string& text) {
    // Inside single quotes the shell takes every character as it is except the quote itself. That
    // one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

bool TypeText(const std::string& text) { return XDoTool("type --delay 8 " + ShellQuoted(text)); }

// The keys stay unquoted on purpose: the shell splits them at spaces, so "Right Left" presses two
// keys.
bool PressKeys(const std::string& keys) { return XDoTool("key --delay 30 " + keys); }

bool ClickAt(POINT p) {
    // No --sync: it waits for a move that never comes when the pointer is there already.
    return XDoTool("mousemove " + std::to_string(p.x) + " " + std::to_string(p.y) + " sleep 0.05 click 1");
}

bool DragFromTo(POINT from, POINT to) {
    std::string line = "mousemove " + std::to_string(from.x) + " " + std::to_string(from.y) +
                       " sleep 0.05 mousedown 1 sleep 0.1";
    // Through a point between, as a hand moves.
    line += " mousemove " + std::to_string((from.x + to.x) / 2) + " " + std::to_string((from.y + to.y) / 2) +
            " sleep 0.1";
    // Press and release stand on one command line, so a single run of xdotool does the whole drag.
    line += " mousemove " + std::to_string(to.x) + " " + std::to_string(to.y) + " sleep 0.1 mouseup 1";
    return XDoTool(line);
}

POINT PointIn(HWND control, double across) {
    RECT r{};
    GetWindowRect(control, &r);
    // The right edge lies outside the control, hence the -1. From left 10 to right 164, 0 gives
    // 10, 0.5 gives 87 and 1 gives 163, the last column inside; the 0.5 added rounds to the
    // nearest pixel.
    return POINT{LONG(r.left + (r.right - r.left - 1) * across + 0.5), (r.top + r.bottom) / 2};
}

bool CaptureScreen(const RECT& area, std::vector<uint8_t>* rgb) {
    const long width = area.right - area.left, height = area.bottom - area.top;
    if (width <= 0 || height <= 0) return false;
    char unixPath[96], dosPath[96];
    // The process id keeps test processes that run at the same time off each other's file.
    std::snprintf(unixPath, sizeof unixPath, "/tmp/corvella-capture-%lu.rgb", GetCurrentProcessId());
    // Wine shows the Unix root as drive Z:, so /tmp/a is opened here as Z:\tmp\a.
    std::snprintf(dosPath, sizeof dosPath, "Z:%s", unixPath);
    for (char* c = dosPath; *c; ++c)
        if (*c == '/') *c = '\\';
    std::string crop = std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(area.left) + "+" +
                       std::to_string(area.top);
    if (!RunUnixCommand("import -window root -crop " + crop + " -depth 8 rgb:" + unixPath)) return false;
    FILE* file = std::fopen(dosPath, "rb");
    if (!file) return false;
    // The rgb: format is bare bytes without a header, three to a pixel: a 10 x 4 area must give
    // exactly 120.
    rgb->assign(size_t(width) * height * 3, 0);
    size_t read = std::fread(rgb->data(), 1, rgb->size(), file);
    std::fclose(file);
    DeleteFileA(dosPath);
    // A crop that runs off the screen yields fewer bytes and so counts as a failure.
    return read == rgb->size();
}

bool WaitFor(const std::function<bool()>& check, uint32_t timeoutMs) {
    DWORD start = GetTickCount();
    while (!check()) {
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // is 32 ms. The last check catches a condition that came true during the final sleep.
        if (GetTickCount() - start > timeoutMs) return check();
        Sleep(10);
    }
    return true;
}

std::string ItemText(HWND dialog, int id) {
    HWND item = GetDlgItem(dialog, id);
    // Tells a missing control from an empty one, which gives "".
    if (!item) return "<none>";
    int length = int(SendMessageA(item, WM_GETTEXTLENGTH, 0, 0));
    std::string text(size_t(length) + 1, '\0');
    SendMessageA(item, WM_GETTEXT, WPARAM(text.size()), LPARAM(text.data()));
    // Cuts at the first zero, which drops the terminator and any room the text did not fill.
    text.resize(strlen(text.c_str()));
    return text;
}

bool ItemVisible(HWND dialog, int id) {
    HWND item = GetDlgItem(dialog, id);
    // Reads the control's own style bit, so the answer does not depend on whether the dialog
    // itself is visible.
    return item && (GetWindowLongA(item, GWL_STYLE) & WS_VISIBLE) != 0;
}

int FocusedId(HWND dialog) {
    // Focus belongs to the dialog's thread, and GetFocus would tell the calling thread about its
    // own; cbSize must be set or the call fails.
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info) || !info.hwndFocus) return 0;
    return GetParent(info.hwndFocus) == dialog ? GetDlgCtrlID(info.hwndFocus) : 0;
}

std::vector<int> TabStops(HWND dialog, int presses) {
    std::vector<int> seen;
    for (int i = 0; i < presses; ++i) {
        int before = FocusedId(dialog);
        if (!PressKeys("Tab")) break;
        // The key travels through the X server and arrives later, so the focus is read once it has
        // moved. A Tab that moves nothing costs the full second and records the same id again.
        WaitFor([&] { return FocusedId(dialog) != before; }, 1000);
        seen.push_back(FocusedId(dialog));
    }
    return seen;
}

bool GoesRound(const std::vector<int>& seen, const std::vector<int>& cycle) {
    if (seen.empty() || cycle.empty()) return false;
    size_t start = 0;
    while (start < cycle.size() && cycle[start] != seen[0]) ++start;
    if (start == cycle.size()) return false;
    // Starts at the member seen first and wraps: with cycle {1, 2, 3}, seen {2, 3, 1, 2} passes
    // and {2, 1} fails. A seen shorter than the cycle can pass, so callers press Tab often enough
    // to cover it.
    for (size_t i = 0; i < seen.size(); ++i)
        if (seen[i] != cycle[(start + i) % cycle.size()]) return false;
    return true;
}

std::pair<int32_t, int32_t> Selection(HWND dialog, int id) {
    DWORD start = 0, end = 0;
    // Through the pointers, because the message's return value has just 16 bits for each end.
    SendDlgItemMessageA(dialog, id, EM_GETSEL, WPARAM(&start), LPARAM(&end));
    return {int32_t(start), int32_t(end)};
}

DialogHost::DialogHost(const char* path) {
    if (!LoadModule(&session, path)) return;
    window = MakeHostWindow();
    session.hostWindow = window;
}

DialogHost::~DialogHost() {
    UnloadModule(&session);
    if (window) DestroyWindow(window);
}

void DialogHost::Prepare(int32_t width, int32_t height, int32_t planes) {
    SetImage(&session, width, height, planes, 7);
    // On a second Prepare the block may still hold the counting callback; saving that as
    // recordShown would make it call itself without end.
    if (session.block.showPixels != CountedShowPixels) recordShown = session.block.showPixels;
    session.block.showPixels = CountedShowPixels;
    drawingHost = this;
    CallSelector(&session, SelParameters);
    CallSelector(&session, SelPrepare);
}

void DialogHost::SetFormulas(const char* r, const char* g, const char* b, const char* a) {
    const char* texts[4] = {r, g, b, a};
    // Passed through "%s" so that the % of a formula like "x % 2" is plain text; a text too long
    // for the field is cut and still terminated.
    for (int i = 0; i < 4; ++i) std::snprintf(Record().formula[i], sizeof Record().formula[i], "%s", texts[i]);
}

// CallSelector blocks this thread in the dialog's modal loop, so a second thread finds the dialog
// and runs act. The result is the selector's own.
int16_t DialogHost::Start(const std::function<void(HWND)>& act) {
    dialogOpened = false;
    leftOpen = false;
    lastDialog = nullptr;
    // Ends the search early when the selector returns without opening a dialog; otherwise join
    // would wait out the whole timeout.
    volatile long returned = 0;
    std::thread actor([&] {
        HWND dialog = nullptr;
        DWORD begin = GetTickCount();
        while (!dialog && !returned && GetTickCount() - begin < kDialogTimeoutMs)
            dialog = static_cast<HWND>(WaitForWindow(100, {window}));
        if (!dialog) return;
        dialogOpened = true;
        lastDialog = dialog;
        act(dialog);
        if (WaitFor([&] { return !IsWindow(dialog); }, kCloseTimeoutMs)) return;
        leftOpen = true;
        // Without this the modal loop would go on and CallSelector would not return. Posted, so
        // this thread does not wait for the dialog to handle it.
        PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    int16_t result = CallSelector(&session, SelStart);
    InterlockedExchange(&returned, 1);
    // The thread uses this function's locals and act by reference, so it must end before they do.
    actor.join();
    return result;
}
