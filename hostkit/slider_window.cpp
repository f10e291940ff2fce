// The "slider" control: a horizontal track with a thumb. The mouse drags the
// thumb or, on the track, moves it a page (a sixteenth of the range) toward
// the pointer, repeating while the button is held; the arrow keys move it by
// one, Page Up and Page Down by a page, Home and End to the ends (Left, Up,
// Page Up and Home toward the low end, as the system's own sliders do). Every
// move is told to the parent with the registered message, and every change
// ends with a done code when the button or key is released, or when the
// capture or focus is lost instead.
#include "hostkit/slider_window.h"

#include <cstdint>

#include "hostkit/slider.h"

namespace {

enum class Tracking : int32_t { None, Dragging, Paging };

struct Slider {
    int32_t low, high, position;
    Tracking tracking;
    int32_t grabOffset;     // pointer x minus the thumb's left edge while dragging
    int32_t pageDirection;  // -1 or +1 while paging
    UINT keyDown;           // the key that began the change under way, or 0
    uint16_t pendingDone;   // the done code of a change cut short, still to be sent; 0 if none
};

constexpr int32_t kDefaultLow = 0, kDefaultHigh = 255;
constexpr int32_t kLimitLow = -32768, kLimitHigh = 32767;  // a notification's signed 16 bits
constexpr UINT_PTR kRepeatTimer = 1;
constexpr UINT kFirstRepeatMs = 400, kRepeatMs = 80;
constexpr int kInset = 1;  // room for the focus rectangle
constexpr UINT kSliderSendDone = kSliderGetPos + 1;  // posted to itself

UINT notifyMessage = 0;

Slider* StateOf(HWND window) { return reinterpret_cast<Slider*>(GetWindowLongPtrA(window, 0)); }

int32_t Clamp(int32_t value, int32_t low, int32_t high) { return value < low ? low : (value > high ? high : value); }

int32_t PageSize(const Slider& s) {
    int32_t page = (s.high - s.low + 1) / 16;
    return page < 1 ? 1 : page;
}

bool IsNavigationKey(UINT key) {
    switch (key) {
    case VK_LEFT: case VK_RIGHT: case VK_UP: case VK_DOWN:
    case VK_PRIOR: case VK_NEXT: case VK_HOME: case VK_END:
        return true;
    default:
        return false;
    }
}

// Where a navigation key takes the thumb, and the code that reports it.
int32_t KeyTarget(const Slider& s, UINT key, uint16_t* code) {
    *code = kSliderStepped;
    switch (key) {
    case VK_LEFT: case VK_UP: return s.position - 1;
    case VK_RIGHT: case VK_DOWN: return s.position + 1;
    case VK_PRIOR: *code = kSliderPaged; return s.position - PageSize(s);
    case VK_NEXT: *code = kSliderPaged; return s.position + PageSize(s);
    case VK_HOME: *code = kSliderJumped; return s.low;
    default: *code = kSliderJumped; return s.high;
    }
}

struct Layout {
    int width, height;
    int thumbWidth;
    int travel;  // how far the thumb's left edge can move, in pixels
};

Layout LayoutOf(HWND window) {
    RECT client;
    GetClientRect(window, &client);
    Layout layout{client.right, client.bottom, 0, 0};
    layout.thumbWidth = (layout.height * 3 / 4) | 1;
    if (layout.thumbWidth < 7) layout.thumbWidth = 7;
    int travel = layout.width - 2 * kInset - layout.thumbWidth;
    layout.travel = travel > 0 ? travel : 0;
    return layout;
}

int ThumbLeft(const Slider& s, const Layout& layout) {
    if (s.high <= s.low) return kInset;
    return kInset + MulDiv(s.position - s.low, layout.travel, s.high - s.low);
}

int32_t PositionAt(const Slider& s, const Layout& layout, int thumbLeft) {
    if (layout.travel <= 0 || s.high <= s.low) return s.low;
    int offset = Clamp(thumbLeft - kInset, 0, layout.travel);
    return s.low + MulDiv(offset, s.high - s.low, layout.travel);
}

// Tells the parent the position with a code. The parent may destroy the
// slider meanwhile: false then, and the caller must not touch it again.
bool Notify(HWND window, uint16_t code) {
    Slider* s = StateOf(window);
    HWND parent = GetParent(window);
    if (!s) return false;
    UINT message = SliderNotifyMessage();
    if (parent && message) {
        WPARAM id = WPARAM(uint16_t(GetDlgCtrlID(window)));
        SendMessageA(parent, message, id, MAKELPARAM(uint16_t(s->position), code));
    }
    return IsWindow(window) && StateOf(window) == s;
}

void Redraw(HWND window) {
    InvalidateRect(window, nullptr, FALSE);
    UpdateWindow(window);
}

bool MoveTo(HWND window, int32_t target, uint16_t code) {
    Slider* s = StateOf(window);
    target = Clamp(target, s->low, s->high);
    if (target == s->position) return true;
    s->position = target;
    Redraw(window);
    return Notify(window, code);
}

// Sends the done code of a change that was cut short, if one waits.
void SendPendingDone(HWND window) {
    Slider* s = StateOf(window);
    if (!s || s->pendingDone == 0) return;
    uint16_t code = s->pendingDone;
    s->pendingDone = 0;
    Notify(window, code);
}

// A change cut short by a lost capture or focus ends by a posted message:
// when the loss comes from the slider's own destruction, the message goes
// with the window and the dialog hears nothing from a slider half gone.
void EndChange(HWND window, uint16_t code, bool cutShort) {
    SendPendingDone(window);
    Slider* s = StateOf(window);
    if (!IsWindow(window) || !s) return;
    if (!cutShort) {
        Notify(window, code);
        return;
    }
    s->pendingDone = code;
    if (!PostMessageA(window, kSliderSendDone, 0, 0)) SendPendingDone(window);
}

void FinishMouseChange(HWND window, bool cutShort) {
    Slider* s = StateOf(window);
    if (!s || s->tracking == Tracking::None) return;
    s->tracking = Tracking::None;
    KillTimer(window, kRepeatTimer);
    if (GetCapture() == window) ReleaseCapture();
    Redraw(window);
    EndChange(window, kSliderMouseDone, cutShort);
}

void FinishKeyChange(HWND window, bool cutShort) {
    Slider* s = StateOf(window);
    if (!s || s->keyDown == 0) return;
    s->keyDown = 0;
    EndChange(window, kSliderKeyDone, cutShort);
}

void PageStep(HWND window) {
    Slider* s = StateOf(window);
    MoveTo(window, s->position + s->pageDirection * PageSize(*s), kSliderPaged);
}

// A held button pages on until the thumb reaches the pointer.
void RepeatPage(HWND window) {
    Slider* s = StateOf(window);
    SetTimer(window, kRepeatTimer, kRepeatMs, nullptr);
    Layout layout = LayoutOf(window);
    POINT pointer;
    GetCursorPos(&pointer);
    ScreenToClient(window, &pointer);
    int left = ThumbLeft(*s, layout);
    bool beyond = s->pageDirection < 0 ? pointer.x < left : pointer.x >= left + layout.thumbWidth;
    if (beyond) PageStep(window);
}

void PressButton(HWND window, int x) {
    FinishKeyChange(window, false);
    SendPendingDone(window);
    if (!IsWindow(window)) return;
    if (GetFocus() != window) SetFocus(window);
    Slider* s = StateOf(window);
    if (!IsWindow(window) || !s || s->tracking != Tracking::None) return;
    SetCapture(window);
    Layout layout = LayoutOf(window);
    int left = ThumbLeft(*s, layout);
    if (x >= left && x < left + layout.thumbWidth) {
        s->tracking = Tracking::Dragging;
        s->grabOffset = x - left;
        Redraw(window);
        return;
    }
    s->tracking = Tracking::Paging;
    s->pageDirection = x < left ? -1 : 1;
    SetTimer(window, kRepeatTimer, kFirstRepeatMs, nullptr);
    PageStep(window);
}

void PressKey(HWND window, UINT key) {
    SendPendingDone(window);
    Slider* s = StateOf(window);
    if (!IsWindow(window) || !s) return;
    if (s->keyDown == 0) s->keyDown = key;
    uint16_t code;
    int32_t target = KeyTarget(*s, key, &code);
    MoveTo(window, target, code);
}

// The parent's colour for static controls, so that the slider sits on the
// dialog's own background.
HBRUSH BackgroundBrush(HWND window, HDC dc) {
    HWND parent = GetParent(window);
    HBRUSH brush = nullptr;
    if (parent) brush = reinterpret_cast<HBRUSH>(SendMessageA(parent, WM_CTLCOLORSTATIC, WPARAM(dc), LPARAM(window)));
    if (!brush || GetObjectType(brush) != OBJ_BRUSH) brush = GetSysColorBrush(COLOR_BTNFACE);
    return brush;
}

void Fill(HDC dc, int left, int top, int right, int bottom, int colour) {
    RECT r{left, top, right, bottom};
    if (r.right > r.left && r.bottom > r.top) FillRect(dc, &r, GetSysColorBrush(colour));
}

void Draw(HWND window, const Slider& s, const Layout& layout, HDC dc) {
    RECT all{0, 0, layout.width, layout.height};
    FillRect(dc, &all, BackgroundBrush(window, dc));
    bool enabled = IsWindowEnabled(window);
    int left = ThumbLeft(s, layout), half = layout.thumbWidth / 2, middle = layout.height / 2;

    // A sunken channel from the thumb's centre at one end to the other; the
    // part up to the thumb is filled in the selection colour.
    RECT channel{kInset + half - 2, middle - 3, kInset + layout.travel + half + 3, middle + 3};
    DrawEdge(dc, &channel, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    int split = left + half < channel.right ? left + half : channel.right;
    Fill(dc, channel.left, channel.top, split, channel.bottom, enabled ? COLOR_HIGHLIGHT : COLOR_BTNSHADOW);
    Fill(dc, split, channel.top, channel.right, channel.bottom, enabled ? COLOR_WINDOW : COLOR_BTNFACE);

    // A raised thumb with a groove down its middle.
    RECT thumb{left, kInset, left + layout.thumbWidth, layout.height - kInset};
    FillRect(dc, &thumb, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, &thumb, EDGE_RAISED, BF_RECT);
    if (enabled && thumb.bottom - thumb.top > 6) {
        Fill(dc, left + half - 1, thumb.top + 3, left + half, thumb.bottom - 3, COLOR_BTNSHADOW);
        Fill(dc, left + half, thumb.top + 3, left + half + 1, thumb.bottom - 3, COLOR_BTNHIGHLIGHT);
    }
    if (GetFocus() == window) DrawFocusRect(dc, &all);
}

// Drawn off screen and copied in one piece, so the thumb never flickers.
void Paint(HWND window, HDC target) {
    Slider* s = StateOf(window);
    Layout layout = LayoutOf(window);
    if (layout.width <= 0 || layout.height <= 0) return;
    HDC dc = CreateCompatibleDC(target);
    HBITMAP bitmap = dc ? CreateCompatibleBitmap(target, layout.width, layout.height) : nullptr;
    if (!bitmap) {
        if (dc) DeleteDC(dc);
        Draw(window, *s, layout, target);
        return;
    }
    HGDIOBJ old = SelectObject(dc, bitmap);
    Draw(window, *s, layout, dc);
    BitBlt(target, 0, 0, layout.width, layout.height, dc, 0, 0, SRCCOPY);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

LRESULT Create(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (StateOf(window)) return TRUE;  // sent again to a slider that exists: nothing to create
    auto* s = static_cast<Slider*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Slider)));
    if (!s) return FALSE;
    s->low = kDefaultLow;
    s->high = kDefaultHigh;
    s->position = kDefaultLow;
    SetWindowLongPtrA(window, 0, reinterpret_cast<LONG_PTR>(s));
    return DefWindowProcA(window, message, wParam, lParam);
}

void Destroy(HWND window) {
    Slider* s = StateOf(window);
    KillTimer(window, kRepeatTimer);
    SetWindowLongPtrA(window, 0, 0);
    HeapFree(GetProcessHeap(), 0, s);
}

void SetRange(HWND window, int32_t low, int32_t high) {
    Slider* s = StateOf(window);
    low = Clamp(low, kLimitLow, kLimitHigh);
    high = Clamp(high, kLimitLow, kLimitHigh);
    if (low > high) {
        int32_t swap = low;
        low = high;
        high = swap;
    }
    s->low = low;
    s->high = high;
    s->position = Clamp(s->position, low, high);
    InvalidateRect(window, nullptr, FALSE);
}

void SetPosition(HWND window, int32_t position, bool redraw) {
    Slider* s = StateOf(window);
    s->position = Clamp(position, s->low, s->high);
    if (redraw) InvalidateRect(window, nullptr, FALSE);
}

}  // namespace

UINT SliderNotifyMessage() {
    if (!notifyMessage) notifyMessage = RegisterWindowMessageA(kSliderMessageName);
    return notifyMessage;
}

LRESULT CALLBACK SliderWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) return Create(window, message, wParam, lParam);
    Slider* s = StateOf(window);
    if (!s) return DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
    case WM_NCDESTROY:
        Destroy(window);
        return DefWindowProcA(window, message, wParam, lParam);
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        if (dc) Paint(window, dc);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_PRINTCLIENT:
        if (wParam) Paint(window, reinterpret_cast<HDC>(wParam));
        return 0;
    case WM_ERASEBKGND:
        return 1;  // the painting covers every pixel
    case WM_SIZE:
    case WM_SETFOCUS:
        InvalidateRect(window, nullptr, FALSE);
        return 0;
    case WM_KILLFOCUS:
        FinishKeyChange(window, true);
        FinishMouseChange(window, true);
        if (IsWindow(window)) InvalidateRect(window, nullptr, FALSE);
        return 0;
    case WM_ENABLE:
        if (!wParam) {
            FinishKeyChange(window, true);
            FinishMouseChange(window, true);
        }
        if (IsWindow(window)) InvalidateRect(window, nullptr, FALSE);
        return 0;
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN:
        PressButton(window, int16_t(LOWORD(lParam)));
        return 0;
    case WM_MOUSEMOVE:
        if (s->tracking == Tracking::Dragging)
            MoveTo(window, PositionAt(*s, LayoutOf(window), int16_t(LOWORD(lParam)) - s->grabOffset), kSliderDragged);
        return 0;
    case WM_LBUTTONUP:
        FinishMouseChange(window, false);
        return 0;
    case WM_CAPTURECHANGED:
    case WM_CANCELMODE:
        FinishMouseChange(window, true);
        return 0;
    case kSliderSendDone:
        SendPendingDone(window);
        return 0;
    case WM_TIMER:
        if (wParam == kRepeatTimer && s->tracking == Tracking::Paging) RepeatPage(window);
        return 0;
    case WM_KEYDOWN:
        if (!IsNavigationKey(UINT(wParam))) break;
        if (s->tracking == Tracking::None) PressKey(window, UINT(wParam));
        return 0;
    case WM_KEYUP:
        if (!IsNavigationKey(UINT(wParam))) break;
        FinishKeyChange(window, false);
        return 0;
    case kSliderSetRange:
        SetRange(window, int32_t(wParam), int32_t(lParam));
        return 0;
    case kSliderSetPos:
        SetPosition(window, int32_t(wParam), lParam != 0);
        return 0;
    case kSliderGetPos:
        return s->position;
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
