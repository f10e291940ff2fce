// The "slider" control: in a real dialog run by the system's modal loop on a
// thread of its own, moved with real mouse and keyboard input through the X
// server; its drawing read back from the screen; and the edge cases of
// RegisterSlider, UnRegisterSlider, SetSliderRange and SetSliderPos.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hostkit/hostkit.h"
#include "hostkit/slider.h"
#include "tests/module/window_watch.h"
#include "tests/hostkit/slider_dialog.h"
#include "tests/hostkit/x_input.h"

namespace {

// DrawnThumb and the focus test treat each pixel that differs from this colour as something the
// slider drew, so the dialog's background and its static controls' brush have to use exactly this
// value.
constexpr COLORREF kDialogColour = RGB(214, 222, 206);
// Capture belongs to the thread that sets it, so the test thread posts this message to have the
// dialog's own thread take it.
constexpr UINT kTakeCapture = WM_APP + 1;

// One notification as the parent received it.
struct Note {
    // The position is already sign-extended here, so negative positions compare as plain numbers.
    int id, position;
    uint16_t code;
};

// Guards notes, which the dialog's thread fills while the test thread empties it.
std::mutex notesLock;
std::vector<Note> notes;
// Filled in by RegisterSlider before the dialog's thread starts. The window procedures test it for
// 0 first, since 0 is itself a valid message number (WM_NULL).
uint32_t sliderMessage = 0;
HBRUSH dialogBrush = nullptr;

void Record(WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::mutex> hold(notesLock);
    // The cast to int16_t restores the sign: position -200 travels as 0xFF38 and would otherwise
    // read as 65336.
    notes.push_back(Note{LOWORD(wParam), int16_t(LOWORD(lParam)), HIWORD(lParam)});
}

std::vector<Note> TakeNotes() {
    std::lock_guard<std::mutex> hold(notesLock);
    std::vector<Note> taken;
    // Swapping under the lock empties the shared list in one step, so a note that arrives
    // meanwhile is either in this batch or in the next, not lost.
    taken.swap(notes);
    return taken;
}

size_t DoneCount(const std::vector<Note>& list) {
    size_t count = 0;
    // Adds 1 for a note with either end code and 0 for the others.
    for (const Note& n : list) count += n.code == kSliderMouseDone || n.code == kSliderKeyDone;
    return count;
}

// Waits until `ends` changes have ended and nothing more comes for a while.
std::vector<Note> WaitForNotes(size_t ends) {
    std::vector<Note> seen;
    DWORD start = GetTickCount(), lastNew = start;
    // Gives up after five seconds and returns what has come, leaving the caller's checks to fail
    // with the list in hand. The unsigned subtraction stays right when the tick count wraps.
    while (GetTickCount() - start < 5000) {
        std::vector<Note> more = TakeNotes();
        if (!more.empty()) lastNew = GetTickCount();
        seen.insert(seen.end(), more.begin(), more.end());
        // The quiet time catches notes that come after the expected end. With ends = 0 it is the
        // only condition, so the call returns after some 150 ms without news, even if nothing came
        // at all.
        if (DoneCount(seen) >= ends && GetTickCount() - lastNew > 150) break;
        Sleep(10);
    }
    return seen;
}

std::string Describe(const std::vector<Note>& list) {
    std::string text;
    char one[48];
    for (const Note& n : list) {
        // The longest possible entry, " {65535, -32768, 0xFFFF}", has 24 characters and fits the
        // buffer.
        std::snprintf(one, sizeof one, " {%d, %d, 0x%X}", n.id, n.position, n.code);
        text += one;
    }
    // The text begins with a space in both cases, because the callers append it directly to a
    // message.
    return text.empty() ? " none" : text;
}

// The dialog of the tests: value labels follow the sliders, as in the
// module's dialogs; static controls are drawn on its own colour.
INT_PTR CALLBACK TestDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // The message number is only known at run time, so it cannot be a case label of the switch
    // below.
    if (sliderMessage != 0 && message == sliderMessage) {
        Record(wParam, lParam);
        // Each label's id is its slider's plus 8: slider 1010 writes to label 1018. Slider
        // positions in this dialog run from 0 to 255, so the unsigned conversion that FALSE
        // selects shows them unchanged.
        SetDlgItemInt(dialog, LOWORD(wParam) + 8, int16_t(LOWORD(lParam)), FALSE);
        return TRUE;
    }
    switch (message) {
    case WM_INITDIALOG:
        for (int k = 0; k < kDialogSliders; ++k) SetSliderRange(GetDlgItem(dialog, kFirstSlider + k), 0, 255);
        // Topmost, because CaptureWindow reads the screen itself and would pick up another window
        // lying over the dialog.
        SetWindowPos(dialog, HWND_TOPMOST, 160, 140, 0, 0, SWP_NOSIZE);
        return TRUE;
    case WM_CTLCOLORSTATIC:
        SetBkColor(reinterpret_cast<HDC>(wParam), kDialogColour);
        // For the WM_CTLCOLOR messages a dialog procedure returns the brush itself instead of
        // TRUE. The system does not take ownership, so the brush has to outlive the dialog.
        return reinterpret_cast<INT_PTR>(dialogBrush);
    case WM_ERASEBKGND: {
        RECT client;
        GetClientRect(dialog, &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, dialogBrush);
        return TRUE;
    }
    case WM_COMMAND:
        // Ends the modal loop, which lets DialogBoxParamA return and the dialog's thread finish.
        // TearDownTestSuite relies on this by posting IDOK.
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    case kTakeCapture:  // as a window that pops up in the middle of a drag would
        // Taking the capture makes the system tell the slider that it has lost it. It is released
        // at once so that the dialog does not hold on to the mouse input that follows.
        SetCapture(dialog);
        ReleaseCapture();
        return TRUE;
    default:
        return FALSE;
    }
}

// Sending to a window of another thread waits for that thread's answer, so the value comes from
// the slider itself and not from a copy kept by the test.
int Position(HWND slider) { return int(SendMessageA(slider, kSliderGetPos, 0, 0)); }

// The pixels of a window as they are on the screen.
struct Capture {
    int width = 0, height = 0;
    std::vector<COLORREF> pixels;
    // Pixels are stored row by row from the top: in a capture 200 wide, (5, 2) is element 405. The
    // indexes are not checked.
    COLORREF At(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

// Copies the window's rectangle from the screen rather than asking the window to paint, so the
// tests judge what really reached the display.
Capture CaptureWindow(HWND window) {
    RECT r;
    GetWindowRect(window, &r);
    Capture capture;
    capture.width = r.right - r.left;
    capture.height = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    // The negative height asks for a bitmap stored from the top row down, the order At expects. At
    // 32 bits a pixel the rows have no padding, so the loop below can run straight through.
    info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), capture.width, -capture.height, 1, 32, BI_RGB,
                                      0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    BitBlt(dc, 0, 0, capture.width, capture.height, screen, r.left, r.top, SRCCOPY);
    // GDI may batch its calls; the copy has to be finished before the bitmap's memory is read
    // directly.
    GdiFlush();
    const auto* raw = static_cast<const uint32_t*>(bits);
    // A 32-bit DIB pixel holds red in the higher byte and blue in the lowest, the reverse of a
    // COLORREF, so the bytes are taken apart and put together again. The dialog's colour is
    // 0xD6DECE in the bitmap and 0xCEDED6 as a COLORREF. The memory belongs to the bitmap and has
    // to be read before DeleteObject.
    for (int i = 0; i < capture.width * capture.height; ++i)
        capture.pixels.push_back(RGB((raw[i] >> 16) & 0xFF, (raw[i] >> 8) & 0xFF, raw[i] & 0xFF));
    // A bitmap cannot be deleted properly while it is selected into a device context, so the old
    // one goes back first.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return capture;
}

// The thumb as drawn: the columns of the row under the focus frame, above
// the channel, that are not the dialog's colour (the frame's sides aside).
struct Span {
    // A left of -1 means that no thumb was found.
    int left = -1, right = -1;  // right exclusive
    // Rounds down: columns 10 to 20 are stored as 10 and 21 and give 15.
    int Centre() const { return (left + right) / 2; }
};

// Takes the span from the first to the last column of row 2 that differs from the background, gaps
// included. The outermost columns are skipped because the focus frame's sides run there.
Span DrawnThumb(const Capture& c) {
    Span span;
    for (int x = 1; x + 1 < c.width; ++x) {
        if (c.At(x, 2) == kDialogColour) continue;
        if (span.left < 0) span.left = x;
        span.right = x + 1;
    }
    return span;
}

// Waits until what is on the screen shows the thumb where `position` puts
// it (the painting reaches the display a little later than it happens).
Capture SettledCapture(HWND slider) {
    Capture last;
    for (int i = 0; i < 50; ++i) {
        RedrawWindow(slider, nullptr, nullptr, RDW_UPDATENOW);
        Sleep(20);
        Capture now = CaptureWindow(slider);
        // Two equal captures in a row, at least 20 ms apart, count as settled. The first round has
        // nothing to compare with. If the picture keeps changing for 50 rounds, the last capture
        // is returned and the caller's checks decide.
        if (i > 0 && now.pixels == last.pixels) return now;
        last = now;
    }
    return last;
}

// One dialog for the whole suite, on its own thread as a host's would be.
class SliderDialog : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        instance = GetModuleHandleA(nullptr);
        dialogBrush = CreateSolidBrush(kDialogColour);
        // Registration comes before the thread starts, because the sliders in the dialog's
        // template can only be created once their class exists.
        registered = RegisterSlider(instance, &sliderMessage);
        // Leaves dialog null and the thread unstarted; SetUp then fails each test with the reason.
        if (!registered) return;
        // DialogBoxParamA does not return until the dialog is closed, so it needs a thread of its
        // own while the tests run on this one.
        thread = std::thread([] {
            DialogBoxParamA(instance, MAKEINTRESOURCEA(kSliderDialog), nullptr, TestDialogProc, 0);
        });
        dialog = static_cast<HWND>(WaitForWindow(10000));
        if (dialog) focused = FocusWindow(dialog);
    }
    static void TearDownTestSuite() {
        // Posted rather than ended from here, because EndDialog belongs in the dialog procedure,
        // on the dialog's thread.
        if (dialog) PostMessageA(dialog, WM_COMMAND, IDOK, 0);
        // Waiting for the thread ensures that the sliders are gone before their class is
        // unregistered and that the brush is no longer in use when it is deleted. A std::thread
        // destroyed while still joinable would end the process.
        if (thread.joinable()) thread.join();
        if (registered) UnRegisterSlider(instance);
        DeleteObject(dialogBrush);
    }
    void SetUp() override {
        ASSERT_NE(registered, 0);
        ASSERT_NE(dialog, nullptr) << "the dialog did not open";
        ASSERT_TRUE(focused) << "the dialog did not get the keyboard focus";
        // On top and active again, should another window have come over it.
        SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        // Real key input goes to the active window, so a test may only start once the dialog is
        // that window again.
        if (GetForegroundWindow() != dialog) {
            ASSERT_TRUE(FocusWindow(dialog));
        }
    }

    static HWND Slider(int k) { return GetDlgItem(dialog, kFirstSlider + k); }

    static HWND FocusedControl() {
        // GetFocus would report only the calling thread's focus; this asks for that of the
        // dialog's thread.
        GUITHREADINFO info{};
        // GetGUIThreadInfo fails without the size, which would leave hwndFocus null.
        info.cbSize = sizeof info;
        GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info);
        return info.hwndFocus;
    }

    // Puts the slider at a position, drawn, with nothing left to report.
    static void Prepare(HWND slider, int position) {
        SetSliderPos(slider, position, 1);
        SettledCapture(slider);
        // Comes last, to throw away notes still arriving from the previous case while the drawing
        // settled.
        TakeNotes();
    }

    static bool GiveFocus(HWND slider) {
        // SetFocus does not reach a window of another thread, so the dialog is asked to move the
        // focus. TRUE says that wParam is the control's handle. The message is sent, not posted,
        // so the result can be checked directly afterwards.
        SendMessageA(dialog, WM_NEXTDLGCTL, WPARAM(slider), TRUE);
        return FocusedControl() == slider;
    }

    // x counts from the slider's left edge and may lie outside the slider, as the drags past the
    // ends need. The height is the slider's middle, where the thumb and the channel both are.
    static POINT ScreenPoint(HWND slider, int x) {
        RECT r;
        GetWindowRect(slider, &r);
        return POINT{r.left + x, (r.top + r.bottom) / 2};
    }

    // The state is static because one dialog serves the whole suite, while each test gets a new
    // fixture object. It also lets the thread's lambda use the members without capturing anything.
    static inline HINSTANCE instance = nullptr;
    static inline int32_t registered = 0;
    static inline HWND dialog = nullptr;
    static inline bool focused = false;
    static inline std::thread thread;
};

enum Gesture { DragThumb, ClickTrack, HoldOnTrack };
// Both marks are negative and so cannot be mistaken for a position from 0 to 255.
constexpr int kFollows = -1;  // the thumb ends under the pointer
constexpr int kReaches = -2;  // the thumb pages up to the pointer and stops there

// Each case places the slider, finds the thumb on the screen, performs the gesture with xdotool,
// and then compares three things: the notes received, the position the slider reports, and the
// thumb as drawn.
TEST_F(SliderDialog, MouseMovesTheThumbAndEveryChangeEndsWithTheMouseCode) {
    struct Case {
        const char* what;
        int slider, start;
        Gesture gesture;
        // Values below 0 or above 100 take the pointer beyond the slider's ends. kFollows here
        // means the thumb's own centre, that is, a press without a move.
        int percent;    // where the pointer goes, in percent of the slider's width
        // A track click moves by a page of 16: 100 becomes 116 or 84, while 250 stops at the end
        // of the range, 255.
        int expected;   // the final position, or kFollows
        uint16_t move;  // the code of every notification before the end; 0 for none
    } cases[] = {
        {"drag the thumb to three quarters", 0, 40, DragThumb, 75, kFollows, kSliderDragged},
        {"drag the thumb back to one fifth", 3, 200, DragThumb, 20, kFollows, kSliderDragged},
        {"drag far past the right end", 5, 200, DragThumb, 140, 255, kSliderDragged},
        {"drag far past the left end", 7, 60, DragThumb, -40, 0, kSliderDragged},
        {"press the thumb and let go", 2, 128, DragThumb, kFollows, 128, 0},
        {"click the track right of the thumb", 1, 100, ClickTrack, 90, 116, kSliderPaged},
        {"click the track left of the thumb", 4, 100, ClickTrack, 10, 84, kSliderPaged},
        {"click the track near the high end", 6, 250, ClickTrack, 99, 255, kSliderPaged},
        {"click the track at the low end", 6, 0, ClickTrack, 90, 16, kSliderPaged},
        {"hold the button on the track", 1, 0, HoldOnTrack, 70, kReaches, kSliderPaged},
        {"hold the button left of the thumb", 2, 255, HoldOnTrack, 40, kReaches, kSliderPaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HWND slider = Slider(c.slider);
        Prepare(slider, c.start);
        // The thumb is measured, not calculated, so the test depends on no assumption about how
        // positions map to pixels.
        Span thumb = DrawnThumb(CaptureWindow(slider));
        ASSERT_GE(thumb.left, 0) << "no thumb drawn";
        RECT r;
        GetWindowRect(slider, &r);
        int width = r.right - r.left;
        // In a slider 200 pixels wide, 75 percent is pixel 150.
        int toX = c.percent == kFollows ? thumb.Centre() : width * c.percent / 100;
        POINT from = ScreenPoint(slider, thumb.Centre()), to = ScreenPoint(slider, toX);
        char args[256];
        if (c.gesture == DragThumb) {
            // Going by way of the middle gives the drag an intermediate point. In the press
            // without a move, start, middle and end coincide, so the pointer stays where it is.
            int mid = (from.x + to.x) / 2;
            std::snprintf(args, sizeof args,
                          "mousemove %ld %ld sleep 0.05 mousedown 1 sleep 0.05 mousemove %d %ld sleep 0.05 "
                          "mousemove %ld %ld sleep 0.05 mouseup 1",
                          from.x, from.y, mid, from.y, to.x, to.y);
        } else if (c.gesture == ClickTrack) {
            std::snprintf(args, sizeof args, "mousemove %ld %ld sleep 0.05 click 1", to.x, to.y);
        } else {
            // The button is held long enough for the slider to page repeatedly. Seventy percent of
            // a 0..255 range is about 178, or roughly eleven pages of 16.
            std::snprintf(args, sizeof args, "mousemove %ld %ld sleep 0.05 mousedown 1 sleep 2.2 mouseup 1", to.x,
                          to.y);
        }
        ASSERT_TRUE(XDoTool(args));
        std::vector<Note> seen = WaitForNotes(1);
        SCOPED_TRACE("notifications:" + Describe(seen));
        // Must stop the test here, since back() on an empty list is undefined.
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(DoneCount(seen), 1u);
        EXPECT_EQ(seen.back().code, kSliderMouseDone);
        int position = Position(slider);
        EXPECT_EQ(seen.back().position, position);
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].id, kFirstSlider + c.slider);
            // The last note is the end, already checked above. It repeats the position of the last
            // move, so it is left out of the check for repeated positions.
            if (i + 1 == seen.size()) break;
            EXPECT_EQ(seen[i].code, c.move);
            if (i > 0) {
                EXPECT_NE(seen[i].position, seen[i - 1].position) << "a move to where it was";
            }
        }
        if (c.move == 0) {
            EXPECT_EQ(seen.size(), 1u) << "a press without a move reported moves";
        }
        Span drawn = DrawnThumb(SettledCapture(slider));
        if (c.expected == kFollows) {
            // One pixel of tolerance covers the rounding between positions and pixels and that of
            // Centre.
            EXPECT_LE(std::abs(drawn.Centre() - toX), 1)
                << "the thumb did not follow the pointer: drawn " << drawn.left << ".." << drawn.right;
        } else if (c.expected == kReaches) {
            // Six notes are five pages and the end.
            EXPECT_GE(seen.size(), 6u) << "the held button did not repeat";
            // Compares neighbouring moves only. The end is left out because it repeats the last
            // position and would give a step of 0.
            for (size_t i = 1; i + 1 < seen.size(); ++i)
                EXPECT_EQ(std::abs(seen[i].position - seen[i - 1].position), 16) << "not a page step";
            // Stopped within a page (about 14 pixels) past the pointer, not short of it.
            bool upward = c.start < seen.back().position;
            // Going up, the thumb's right edge has to be past the pointer; going down, its left
            // edge has to be at or before it. right is exclusive, hence > on one side and <= on
            // the other.
            EXPECT_TRUE(upward ? drawn.right > toX : drawn.left <= toX) << drawn.left << ".." << drawn.right;
            EXPECT_LE(std::abs(drawn.Centre() - toX), 16) << drawn.left << ".." << drawn.right;
        } else {
            EXPECT_EQ(position, c.expected);
        }
        EXPECT_EQ(FocusedControl(), slider) << "a press on the slider did not give it the focus";
    }
}

TEST_F(SliderDialog, KeysMoveTheFocusedSliderAndEveryReleaseEndsTheChange) {
    // Short names, to keep each expected sequence on one line of the table.
    constexpr uint16_t S = kSliderStepped, P = kSliderPaged, J = kSliderJumped, D = kSliderKeyDone;
    struct Case {
        const char* keys;
        int slider, start, expected;
        // The complete expected sequence of codes, in order.
        std::vector<uint16_t> codes;
    } cases[] = {
        {"Right", 0, 100, 101, {S, D}},
        {"Left", 1, 100, 99, {S, D}},
        {"Down", 2, 100, 101, {S, D}},
        {"Up", 3, 100, 99, {S, D}},
        {"Next", 4, 100, 116, {P, D}},
        {"Prior", 5, 100, 84, {P, D}},
        {"End", 6, 100, 255, {J, D}},
        {"Home", 7, 100, 0, {J, D}},
        {"Next", 0, 250, 255, {P, D}},
        {"Prior", 1, 5, 0, {P, D}},
        {"Left", 2, 0, 0, {D}},  // nothing to move, yet the change ends
        {"End", 3, 255, 255, {D}},
        {"Right Right Right", 4, 10, 13, {S, D, S, D, S, D}},
        {"shift a Tab", 5, 77, 77, {}},  // keys of no meaning to a slider
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + " on slider " + std::to_string(c.slider));
        HWND slider = Slider(c.slider);
        Prepare(slider, c.start);
        // Done for each case, since the Tab in the last one moves the focus away and the cases use
        // different sliders.
        ASSERT_TRUE(GiveFocus(slider));
        // The delay separates the keys of a sequence; each is pressed and released before the
        // next, so three Rights give three moves and three ends.
        ASSERT_TRUE(XDoTool(std::string("key --delay 60 ") + c.keys));
        size_t ends = 0;
        // Counts the ends to wait for: 3 for the three Rights, 0 for the keys without meaning.
        // With 0, WaitForNotes still watches for a quiet period, so an unwanted note would be
        // seen.
        for (uint16_t code : c.codes) ends += code == D;
        std::vector<Note> seen = WaitForNotes(ends);
        SCOPED_TRACE("notifications:" + Describe(seen));
        std::vector<uint16_t> codes;
        for (const Note& n : seen) {
            codes.push_back(n.code);
            EXPECT_EQ(n.id, kFirstSlider + c.slider);
        }
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(Position(slider), c.expected);
        if (!seen.empty()) {
            EXPECT_EQ(seen.back().position, c.expected);
        }
    }
}

// A held key repeats: many moves, and one end when it is let go.
TEST_F(SliderDialog, AHeldKeyRepeatsAndEndsOnceWhenReleased) {
    HWND slider = Slider(6);
    Prepare(slider, 20);
    ASSERT_TRUE(GiveFocus(slider));
    // The key stays down for 1.2 seconds, so that the keyboard's auto-repeat has time to set in.
    ASSERT_TRUE(XDoTool("keydown Right sleep 1.2 keyup Right"));
    std::vector<Note> seen = WaitForNotes(1);
    SCOPED_TRACE("notifications:" + Describe(seen));
    ASSERT_GE(seen.size(), 3u) << "the held key did not repeat";
    EXPECT_EQ(DoneCount(seen), 1u);
    EXPECT_EQ(seen.back().code, kSliderKeyDone);
    // From 20, every repeat has to add exactly one: 21, 22, 23 and so on. The end is not part of
    // this count, as it repeats the last position.
    for (size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i].position, 21 + int(i));
    EXPECT_EQ(Position(slider), seen.back().position);
}

// A change whose button or key release never reaches the slider (the capture
// or the focus went elsewhere first) still ends, once, at that moment.
TEST_F(SliderDialog, AChangeEndsWhenTheCaptureOrTheFocusIsLostBeforeTheRelease) {
    HWND slider = Slider(5);
    Prepare(slider, 100);
    Span thumb = DrawnThumb(CaptureWindow(slider));
    POINT from = ScreenPoint(slider, thumb.Centre());
    char args[160];
    // The button is deliberately left down at the end of these commands; it is released further
    // below.
    std::snprintf(args, sizeof args, "mousemove %ld %ld sleep 0.05 mousedown 1 sleep 0.05 mousemove %ld %ld",
                  from.x, from.y, from.x + 40, from.y);
    ASSERT_TRUE(XDoTool(args));
    // Nothing is expected to end yet, so this only waits until the moves have stopped coming.
    std::vector<Note> seen = WaitForNotes(0);
    ASSERT_FALSE(seen.empty()) << "the drag did not start";
    EXPECT_EQ(DoneCount(seen), 0u) << "ended before the button was released:" << Describe(seen);
    // Posted, so it takes effect in the dialog's message loop as a separate event in the middle of
    // the drag.
    PostMessageA(dialog, kTakeCapture, 0, 0);
    std::vector<Note> lost = WaitForNotes(1);
    // The pointer moves on with the button still held, which a slider that had missed the loss
    // would follow. The release is also needed so that the next input does not start with the
    // button down.
    std::snprintf(args, sizeof args, "mousemove %ld %ld sleep 0.05 mouseup 1", from.x + 80, from.y);
    ASSERT_TRUE(XDoTool(args));
    std::vector<Note> after = WaitForNotes(0);
    EXPECT_EQ(lost.size(), 1u) << Describe(lost);
    if (!lost.empty()) {
        EXPECT_EQ(lost.back().code, kSliderMouseDone);
        // The end reports the last position the drag reached; losing the capture does not put the
        // slider back.
        EXPECT_EQ(lost.back().position, seen.back().position);
    }
    EXPECT_TRUE(after.empty()) << "the slider went on after the capture was lost:" << Describe(after);

    Prepare(slider, 100);
    ASSERT_TRUE(GiveFocus(slider));
    ASSERT_TRUE(XDoTool("keydown Right"));
    seen = WaitForNotes(0);
    // Exactly one step is expected, so the quiet time in WaitForNotes has to be over before the
    // keyboard's auto-repeat begins.
    ASSERT_EQ(seen.size(), 1u) << Describe(seen);
    // Moving the focus to the Cancel button takes it from the slider while the key is still down.
    GiveFocus(GetDlgItem(dialog, IDCANCEL));
    lost = WaitForNotes(1);
    // The release now goes to the button, not to the slider. Without it the key would stay down
    // for the tests that follow.
    ASSERT_TRUE(XDoTool("keyup Right"));
    after = WaitForNotes(0);
    ASSERT_EQ(lost.size(), 1u) << Describe(lost);
    EXPECT_EQ(lost[0].code, kSliderKeyDone);
    EXPECT_EQ(lost[0].position, 101);
    EXPECT_TRUE(after.empty()) << Describe(after);
}

// The thumb is drawn where the position puts it, on the dialog's own colour,
// with the part of the channel before it filled.
TEST_F(SliderDialog, DrawsTheThumbAtItsPosition) {
    HWND slider = Slider(1);
    // The focus goes to another slider so that no focus frame mixes with the pixels measured here.
    GiveFocus(Slider(0));
    Prepare(slider, 0);
    Capture low = SettledCapture(slider);
    Prepare(slider, 255);
    Capture high = SettledCapture(slider);
    // The two extreme positions are measured first; the expected places in between are calculated
    // from them.
    Span first = DrawnThumb(low), last = DrawnThumb(high);
    ASSERT_GE(first.left, 0);
    int width = first.right - first.left;
    EXPECT_GE(width, 7);
    EXPECT_EQ(last.right - last.left, width);
    EXPECT_LE(first.left, 1) << "position 0 leaves the thumb short of the left end";
    // The one pixel of slack at each end is the column DrawnThumb does not look at.
    EXPECT_GE(last.right, low.width - 1) << "position 255 leaves the thumb short of the right end";
    int middle = low.height / 2;
    for (int position : {1, 64, 128, 200, 254}) {
        SCOPED_TRACE("position " + std::to_string(position));
        Prepare(slider, position);
        Capture c = SettledCapture(slider);
        Span thumb = DrawnThumb(c);
        // A straight line between the two ends. With the thumb's left edge running from 1 to 221,
        // position 128 is expected at 1 + 220 * 128 / 255 = 111.
        int expected = first.left + (last.left - first.left) * position / 255;
        EXPECT_LE(std::abs(thumb.left - expected), 1) << "thumb at " << thumb.left << ", expected " << expected;
        EXPECT_EQ(thumb.right - thumb.left, width);
        // The sample is taken 3 pixels beside the thumb, so there has to be enough channel on that
        // side; nearer the end it could hit the channel's edge.
        if (thumb.left > 8) {
            EXPECT_EQ(c.At(thumb.left - 3, middle), GetSysColor(COLOR_HIGHLIGHT)) << "the channel before the thumb";
        }
        if (thumb.right < c.width - 8) {
            EXPECT_EQ(c.At(thumb.right + 3, middle), GetSysColor(COLOR_WINDOW)) << "the channel after the thumb";
            // Row 1 lies above the channel, so the background has to show there.
            EXPECT_EQ(c.At(thumb.right + 3, 1), kDialogColour) << "the background is not the dialog's";
        }
    }
}

TEST_F(SliderDialog, ShowsTheFocus) {
    // The frame is recognised by its top and bottom rows, which hold nothing but the dialog's
    // colour when it is absent.
    auto frameDrawn = [](const Capture& c) {
        for (int x = 0; x < c.width; ++x)
            if (c.At(x, 0) != kDialogColour || c.At(x, c.height - 1) != kDialogColour) return true;
        return false;
    };
    HWND slider = Slider(2);
    Prepare(slider, 128);
    // The focus is first put elsewhere, as an earlier test may have left it on this slider.
    ASSERT_TRUE(GiveFocus(Slider(3)));
    EXPECT_FALSE(frameDrawn(SettledCapture(slider))) << "a focus frame without the focus";
    ASSERT_TRUE(GiveFocus(slider));
    EXPECT_TRUE(frameDrawn(SettledCapture(slider))) << "no focus frame with the focus";
    ASSERT_TRUE(GiveFocus(Slider(3)));
    EXPECT_FALSE(frameDrawn(SettledCapture(slider))) << "the focus frame stayed";
}

// The functions and the class without a dialog: a plain parent window on
// this thread, sliders created in it directly.
size_t destroyAtNote = 0;  // the parent destroys the slider on this notification (1, 2, ...); 0: never

LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (sliderMessage != 0 && message == sliderMessage) {
        Record(wParam, lParam);
        bool destroy;
        {
            std::lock_guard<std::mutex> hold(notesLock);
            // Record has already added the current note, so the size is its number counted from 1,
            // and a destroyAtNote of 0 cannot match.
            destroy = notes.size() == destroyAtNote;
        }
        // The lock is released by now. Destroying the slider may bring another notification into
        // this procedure, and Record would then wait forever on a mutex its own thread holds.
        if (destroy) DestroyWindow(GetDlgItem(window, LOWORD(wParam)));
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

class SliderApi : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = ParentProc;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = "SliderTestParent";
        // From the second test on the class already exists and this call fails without harm; the
        // check of the created parent covers both cases.
        RegisterClassA(&windowClass);
        parent = CreateWindowA("SliderTestParent", "", WS_OVERLAPPED, 0, 0, 300, 60, nullptr, nullptr, instance,
                               nullptr);
        ASSERT_NE(parent, nullptr);
        // Each test holds one registration, which TearDown gives back. A test that unregisters has
        // to leave the count at one again.
        ASSERT_NE(RegisterSlider(instance, &sliderMessage), 0);
        TakeNotes();
    }
    void TearDown() override {
        destroyAtNote = 0;
        // Destroying the parent destroys the sliders left in it, so that none is open when the
        // class is unregistered.
        DestroyWindow(parent);
        UnRegisterSlider(instance);
    }
    HWND Create(int id = 1007, HINSTANCE under = nullptr) {
        // For a child window the menu parameter carries its control id. The module handle selects
        // whose registration of the class is used. The size of 231 by 13 matters to the tests that
        // send mouse messages with fixed points.
        return CreateWindowA(kSliderClassName, "", WS_CHILD | WS_VISIBLE, 10, 10, 231, 13, parent,
                             reinterpret_cast<HMENU>(INT_PTR(id)), under ? under : instance, nullptr);
    }
    static void Key(HWND slider, WPARAM key) {
        SendMessageA(slider, WM_KEYDOWN, key, 1);
        // The two highest bits of lParam mark the key as having been down and as now being
        // released, as in a real WM_KEYUP; the low word is the repeat count of 1.
        SendMessageA(slider, WM_KEYUP, key, 0xC0000001);
    }
    // Lets the messages the slider posted to itself arrive.
    static void Pump() {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    }

    HINSTANCE instance = GetModuleHandleA(nullptr);
    HWND parent = nullptr;
};

TEST_F(SliderApi, PositionsStayInsideTheRange) {
    struct Case {
        // The expected value is set, limited to the lower and upper end. For {20, 10, 25, 20} the
        // range is taken as 10 to 20, so 25 becomes 20.
        int32_t low, high, set, expected;
    } cases[] = {
        {0, 255, 128, 128}, {0, 255, 0, 0}, {0, 255, 255, 255}, {0, 255, -5, 0}, {0, 255, 256, 255},
        {0, 255, INT32_MIN, 0}, {0, 255, INT32_MAX, 255}, {10, 20, 5, 10}, {10, 20, 21, 20},
        {20, 10, 15, 15}, {20, 10, 25, 20}, {20, 10, 5, 10},  // the ends in either order
        {7, 7, 100, 7}, {-50, 50, -20, -20},
        // Limited to what the signed 16 bits of a notification carry.
        {-100000, 100000, 50000, 32767}, {-100000, 100000, -50000, -32768}, {INT32_MIN, INT32_MAX, 0, 0},
    };
    // One slider serves all cases, so each new range also meets the position left by the case
    // before it.
    HWND slider = Create();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.low) + ".." + std::to_string(c.high) + " set " + std::to_string(c.set));
        // The range has to come first, because the position is limited by the range in force when
        // it is set.
        SetSliderRange(slider, c.low, c.high);
        SetSliderPos(slider, c.set, 1);
        EXPECT_EQ(Position(slider), c.expected);
    }
    EXPECT_TRUE(TakeNotes().empty()) << "a change made by the functions was reported";
}

TEST_F(SliderApi, ANarrowerRangeTakesThePositionAlong) {
    HWND slider = Create();
    SetSliderRange(slider, 0, 255);
    SetSliderPos(slider, 200, 1);
    // The position 200 lies above the new end and becomes 100; the next range starts at 150 and
    // lifts it to that.
    SetSliderRange(slider, 0, 100);
    EXPECT_EQ(Position(slider), 100);
    SetSliderRange(slider, 150, 255);
    EXPECT_EQ(Position(slider), 150);
    SetSliderPos(slider, 170, 0);  // without redrawing, the position still changes
    EXPECT_EQ(Position(slider), 170);
}

// Id in the low word of wParam; the position as signed 16 bits.
TEST_F(SliderApi, NotificationsCarryTheIdAndASignedPosition) {
    HWND slider = Create(1012);
    SetSliderRange(slider, -300, 300);
    SetSliderPos(slider, -200, 1);
    // Home goes to the low end, -300, and Right one step up to -299. Each gives a move and an end,
    // four notes in all.
    Key(slider, VK_HOME);
    Key(slider, VK_RIGHT);
    // No waiting is needed: the slider and its parent live on this thread and the keys were sent,
    // not posted.
    std::vector<Note> seen = TakeNotes();
    SCOPED_TRACE("notifications:" + Describe(seen));
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].id, 1012);
    EXPECT_EQ(seen[0].position, -300);
    EXPECT_EQ(seen[0].code, kSliderJumped);
    EXPECT_EQ(seen[1].code, kSliderKeyDone);
    EXPECT_EQ(seen[2].position, -299);
    EXPECT_EQ(seen[3].position, -299);
    EXPECT_EQ(seen[3].code, kSliderKeyDone);
}

TEST_F(SliderApi, FunctionsLeaveWindowsThatAreNoSlidersAlone) {
    HWND button = CreateWindowA("BUTTON", "Press", WS_CHILD | WS_VISIBLE, 0, 0, 50, 20, parent, nullptr, instance,
                                nullptr);
    HWND gone = Create();
    DestroyWindow(gone);
    // In turn: no window, a window of another class, a slider already destroyed, a made-up handle,
    // and the sliders' own parent.
    for (HWND window : {HWND(nullptr), button, gone, reinterpret_cast<HWND>(0x7FFF1234), parent}) {
        SetSliderRange(window, 0, 255);
        SetSliderPos(window, 77, 1);
    }
    char text[16] = {};
    GetWindowTextA(button, text, sizeof text);
    // The unchanged caption shows that the button did not act on the slider's messages as if they
    // were its own.
    EXPECT_STREQ(text, "Press");
    EXPECT_TRUE(IsWindow(button));
    EXPECT_TRUE(TakeNotes().empty());
}

// The dialog may destroy the slider in answer to any notification; the
// slider then touches nothing of itself any more.
TEST_F(SliderApi, AParentThatDestroysTheSliderWhenNotifiedIsSafe) {
    struct Step {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    // Points in a slider 231 pixels wide. At position 0 the thumb is at the left end, so x = 5
    // hits it, 200 hits the track to its right, and 120 is where a drag goes.
    constexpr LPARAM kOnTrack = MAKELPARAM(200, 6), kOnThumb = MAKELPARAM(5, 6), kFurther = MAKELPARAM(120, 6);
    struct Case {
        const char* what;
        // The number of the note on which the parent destroys the slider: 1 is the move, 2 the end
        // that follows it.
        size_t destroyAt;
        std::vector<Step> steps;
    } cases[] = {
        {"a key's move", 1, {{WM_KEYDOWN, VK_RIGHT, 1}, {WM_KEYUP, VK_RIGHT, 1}}},
        {"a key's end", 2, {{WM_KEYDOWN, VK_RIGHT, 1}, {WM_KEYUP, VK_RIGHT, 1}}},
        {"a key's end by the focus lost", 2, {{WM_KEYDOWN, VK_END, 1}, {WM_KILLFOCUS, 0, 0}}},
        {"a track click's page", 1, {{WM_LBUTTONDOWN, MK_LBUTTON, kOnTrack}, {WM_LBUTTONUP, 0, kOnTrack}}},
        {"a track click's end", 2, {{WM_LBUTTONDOWN, MK_LBUTTON, kOnTrack}, {WM_LBUTTONUP, 0, kOnTrack}}},
        {"a drag's move", 1,
         {{WM_LBUTTONDOWN, MK_LBUTTON, kOnThumb}, {WM_MOUSEMOVE, MK_LBUTTON, kFurther}, {WM_LBUTTONUP, 0, kFurther}}},
        {"a drag's end", 2,
         {{WM_LBUTTONDOWN, MK_LBUTTON, kOnThumb}, {WM_MOUSEMOVE, MK_LBUTTON, kFurther}, {WM_LBUTTONUP, 0, kFurther}}},
        {"a drag's end by the capture lost", 2,
         {{WM_LBUTTONDOWN, MK_LBUTTON, kOnThumb}, {WM_MOUSEMOVE, MK_LBUTTON, kFurther}, {WM_CANCELMODE, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HWND slider = Create();
        SetSliderPos(slider, 0, 1);
        TakeNotes();
        destroyAtNote = c.destroyAt;
        // The steps continue after the slider is gone; sending to a destroyed window just fails,
        // so only notes sent by the slider's own code could still arrive.
        for (const Step& step : c.steps) SendMessageA(slider, step.message, step.wParam, step.lParam);
        Pump();
        destroyAtNote = 0;
        EXPECT_FALSE(IsWindow(slider));
        std::vector<Note> seen = TakeNotes();
        // The note that led to the destruction has to be the last one.
        EXPECT_EQ(seen.size(), c.destroyAt) << "notified after it was destroyed:" << Describe(seen);
        // Walks the process heap, which would show damage from writing to the slider's data after
        // it was freed.
        EXPECT_NE(HeapValidate(GetProcessHeap(), 0, nullptr), 0) << "the heap was damaged";
        // A slider destroyed in the middle of a drag must not leave the mouse captured.
        EXPECT_EQ(GetCapture(), nullptr);
    }
}

// Messages of the slider's own and the input messages, with nonsense in
// wParam and lParam where values belong. (Messages whose lParam is a
// pointer go to the system's default handling, as for any window.)
TEST_F(SliderApi, MessagesWithNonsenseValuesLeaveItWorking) {
    const UINT messages[] = {
        WM_NCCREATE, WM_CREATE, WM_PAINT, WM_PRINTCLIENT, WM_ERASEBKGND, WM_SIZE, WM_SETFOCUS, WM_KILLFOCUS,
        WM_ENABLE, WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONUP, WM_CAPTURECHANGED, WM_CANCELMODE, WM_TIMER,
        WM_KEYDOWN, WM_KEYUP, WM_CHAR, WM_RBUTTONDOWN, WM_MOUSEWHEEL, kSliderSetRange, kSliderSetPos, kSliderGetPos,
        kSliderSetRange + 3, WM_USER, WM_USER + 1,
    };
    // Small numbers, two key codes, and the edges of the signed and unsigned 16-bit and 32-bit
    // ranges. Taken as both wParam and lParam they make 121 pairs for each message.
    const uintptr_t values[] = {0, 1, VK_HOME, VK_RIGHT, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000,
                                0xDEADBEEF, 0xFFFFFFFF};
    HWND slider = Create();
    for (UINT message : messages) {
        for (uintptr_t w : values) {
            for (uintptr_t l : values) {
                SendMessageA(slider, message, WPARAM(w), LPARAM(l));
                int position = Position(slider);
                // Whatever range the nonsense has set, the position has to fit the signed 16 bits
                // of a notification.
                ASSERT_TRUE(position >= -32768 && position <= 32767) << "message " << message << " gave " << position;
            }
        }
        // These two end a mouse change and a key change that may still be open, so the next
        // message starts without one.
        SendMessageA(slider, WM_CANCELMODE, 0, 0);
        SendMessageA(slider, WM_KILLFOCUS, 0, 0);
    }
    Pump();
    ASSERT_TRUE(IsWindow(slider));
    EXPECT_EQ(GetCapture(), nullptr) << "a change was left holding the capture";
    EXPECT_NE(HeapValidate(GetProcessHeap(), 0, nullptr), 0);
    // Each change begun by the nonsense has ended.
    std::vector<Note> seen = TakeNotes();
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.back().code == kSliderMouseDone || seen.back().code == kSliderKeyDone)
        << "the last change did not end";
    // The slider's own messages have left an arbitrary range and position; both are set afresh
    // before checking that a normal key press still works.
    SetSliderRange(slider, 0, 255);
    SetSliderPos(slider, 100, 1);
    Key(slider, VK_RIGHT);
    EXPECT_EQ(Position(slider), 101);
    seen = TakeNotes();
    ASSERT_EQ(seen.size(), 2u) << Describe(seen);
    EXPECT_EQ(seen[1].code, kSliderKeyDone);
}

bool CanCreate(HINSTANCE instance) {
    // Trying to create a window shows whether the class exists for this module. A popup needs no
    // parent, so the check works without the fixture's window.
    HWND window = CreateWindowA(kSliderClassName, "", WS_POPUP, 0, 0, 100, 13, nullptr, nullptr, instance, nullptr);
    if (window) DestroyWindow(window);
    return window != nullptr;
}

// Each registration is undone by one unregistration; the class goes with the
// last, and unregistering more often than registering does nothing.
TEST_F(SliderApi, RegisteringTwiceAndUnregisteringMoreOftenAreSafe) {
    uint32_t second = 0;
    EXPECT_NE(RegisterSlider(instance, &second), 0);  // the fixture's is the first
    EXPECT_EQ(second, sliderMessage);
    // Messages registered by name have numbers from 0xC000 to 0xFFFF.
    EXPECT_GE(second, 0xC000u) << "not a registered message";
    // Two registrations were held; this leaves one, and the class with it.
    UnRegisterSlider(instance);
    EXPECT_TRUE(CanCreate(instance)) << "the class went while a registration was left";
    UnRegisterSlider(instance);
    EXPECT_FALSE(CanCreate(instance)) << "the class outlived its registrations";
    // Nothing is registered any more. If these extra calls were counted, the registration after
    // them would not bring the class back.
    UnRegisterSlider(instance);
    UnRegisterSlider(nullptr);
    EXPECT_NE(RegisterSlider(instance, &second), 0) << "no registration after extra unregistrations";
    EXPECT_TRUE(CanCreate(instance));
    // A class taken away behind the library's back is made again.
    UnregisterClassA(kSliderClassName, instance);
    // This is the second registration again, but the class is missing, so the count alone must not
    // decide whether to create it.
    EXPECT_NE(RegisterSlider(instance, &second), 0);
    EXPECT_TRUE(CanCreate(instance));
    UnRegisterSlider(instance);  // the fixture undoes the other
}

TEST_F(SliderApi, RegistrationWantsAnInstanceAndAPlaceForTheId) {
    // An arbitrary value that has to survive the failed call, showing that the id is written only
    // on success.
    uint32_t id = 12345;
    EXPECT_EQ(RegisterSlider(nullptr, &id), 0);
    EXPECT_EQ(id, 12345u);
    EXPECT_EQ(RegisterSlider(instance, nullptr), 0);
}

// Two modules in one host each have their own class.
TEST_F(SliderApi, TwoModuleInstancesRegisterAndUnregisterApart) {
    // Any loaded module other than the test program will do as the second instance. The handle is
    // only looked up and needs no release.
    HINSTANCE other = GetModuleHandleA("HOSTKIT.dll");
    ASSERT_NE(other, nullptr);
    uint32_t id = 0;
    ASSERT_NE(RegisterSlider(other, &id), 0);
    // Both modules get the same message number, so a parent can recognise notifications from
    // sliders of either.
    EXPECT_EQ(id, sliderMessage);
    EXPECT_TRUE(CanCreate(other));
    UnRegisterSlider(instance);
    EXPECT_FALSE(CanCreate(instance));
    EXPECT_TRUE(CanCreate(other)) << "unregistering one module took the other's class";
    // Registered again before the other module lets go, which tests the reverse order and leaves
    // the fixture a registration to undo.
    ASSERT_NE(RegisterSlider(instance, &id), 0);
    UnRegisterSlider(other);
    EXPECT_FALSE(CanCreate(other));
    EXPECT_TRUE(CanCreate(instance));
}

// A slider still open when its module unregisters keeps working; the next
// registration takes the class up again.
TEST_F(SliderApi, UnregisteringWhileASliderIsOpenLeavesItWorking) {
    HWND slider = Create();
    SetSliderPos(slider, 10, 1);
    // Windows refuses to remove a class while one of its windows exists, so the open slider keeps
    // its window procedure.
    UnRegisterSlider(instance);
    Key(slider, VK_RIGHT);
    EXPECT_EQ(Position(slider), 11);
    // The move and the end, both still delivered under the same message number.
    EXPECT_EQ(TakeNotes().size(), 2u);
    DestroyWindow(slider);
    // Gives the fixture back the registration that TearDown will undo.
    ASSERT_NE(RegisterSlider(instance, &sliderMessage), 0);
    EXPECT_TRUE(CanCreate(instance));
}

}  // namespace
