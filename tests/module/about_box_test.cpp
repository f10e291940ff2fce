// The about box and the shared dialog look, run in this process from the
// module's own resources (linked in), under a real display.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/module_globals.h"
#include "resources/resource_ids.h"
#include "ui/about_box.h"
#include "ui/dialog_look.h"
#include "tests/module/window_watch.h"
#include "tests/hostkit/x_input.h"

namespace {

// Opens the real about box over a plain host window and checks its texts, layout, ways of closing
// and colours. The box blocks the thread that runs it, so the fixture starts a helper thread that
// finds the window, reads or pokes it and makes it close; the results go into locals of the test
// and are compared after the join. The module's globals carry the record, the host block and the
// look into the box, so they must be set before it is run. Painting is checked by calling the
// dialog procedure with a magenta bitmap and reading pixels back.
constexpr COLORREF kMagenta = RGB(255, 0, 255);

LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// Called once per test in the same process. From the second call on RegisterClassA fails because
// the class exists; the result is ignored and the class of the first call goes on serving.
HWND MakeHostWindow() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = PlainWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "CorvellaTestHost";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowA("CorvellaTestHost", "Host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 120, 90, 640,
                                420, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    UpdateWindow(window);
    return window;
}

// A memory device context over a width x height bitmap filled with magenta.
struct Canvas {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr, old = nullptr;
    Canvas(int width, int height) {
        HDC screen = GetDC(nullptr);
        dc = CreateCompatibleDC(screen);
        // Made from the screen's context, not from dc: a new memory context holds a 1 x 1
        // monochrome bitmap, and a bitmap compatible with it would have no colours.
        bitmap = CreateCompatibleBitmap(screen, width, height);
        ReleaseDC(nullptr, screen);
        old = static_cast<HBITMAP>(SelectObject(dc, bitmap));
        HBRUSH fill = CreateSolidBrush(kMagenta);
        RECT all{0, 0, width, height};
        FillRect(dc, &all, fill);
        DeleteObject(fill);
    }
    ~Canvas() {
        // A bitmap cannot be deleted while it is selected into a context, so the old one goes back
        // first.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
};

// Text beyond 511 characters is cut; the zeroed buffer makes a missing control read as an empty
// string.
std::string ItemText(HWND dialog, int id) {
    char text[512] = {};
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

class AboutBox : public ::testing::Test {
protected:
    void SetUp() override {
        moduleInstance = GetModuleHandleA(nullptr);
        host = MakeHostWindow();
        hostHandle = host;
        // The block holds the address of the handle, not the handle, so hostHandle is a member and
        // outlives the run of the box.
        about.hostWindowRef = &hostHandle;
        std::memset(&record, 0, sizeof record);
        record.recordSize = kParmRecordSize;
        SetTexts("Ripples", "Copyright (c) the makers of ripples", "Made by hand");
        currentParams = &record;
        // The box finds its about record through the global for the filter block, hence the cast.
        currentBlock = reinterpret_cast<HostFilterBlock*>(&about);
        newLook = 0;
    }
    void TearDown() override {
        // Both globals point into this fixture object, which is destroyed after the test; the next
        // test must not find them.
        currentParams = nullptr;
        currentBlock = nullptr;
        newLook = 0;
        DestroyWindow(host);
    }
    // Each text with its NUL; the bytes behind it keep what they held.
    void SetTexts(const std::string& title, const std::string& copyright, const std::string& author) {
        // Copies size + 1 bytes to include the NUL and does not check the length: the field must
        // have room. The longest texts here, 255 characters, need 256 bytes.
        std::memcpy(record.title, title.c_str(), title.size() + 1);
        std::memcpy(record.copyright, copyright.c_str(), copyright.size() + 1);
        std::memcpy(record.author, author.c_str(), author.size() + 1);
    }

    // Runs the about box on this thread while `act` runs on another with the
    // open box; returns false when the box did not open or did not close.
    bool RunWith(const std::function<void(HWND)>& act) {
        opened = false;
        closedByTest = true;
        // RunAboutBox returns when the box has closed, so whatever acts on the open box has to run
        // on a second thread.
        std::thread helper([&] {
            HWND dialog = static_cast<HWND>(WaitForWindow(5000, {host}));
            opened = dialog != nullptr;
            if (!dialog) return;
            act(dialog);
            // `act` must have asked the box to close; it gets 300 * 10 ms, about 3 seconds, to
            // vanish before the run counts as failed.
            for (int i = 0; i < 300 && IsWindow(dialog); ++i) Sleep(10);
            if (IsWindow(dialog)) {
                closedByTest = false;
                PostMessageA(dialog, WM_COMMAND, IDOK, 0);  // unblock the test, which then fails
            }
        });
        RunAboutBox();
        // After the join the helper's writes to the flags, and to what `act` captured by
        // reference, can be read without a race.
        helper.join();
        return opened && closedByTest;
    }

    HWND host = nullptr;
    void* hostHandle = nullptr;
    HostAboutRecord about{};
    ParmRecord record;
    bool opened = false, closedByTest = false;
};

// Posted to the dialog's own queue, so it needs no keyboard focus; the last argument is a repeat
// count of 1.
void PressKey(HWND dialog, WPARAM key) { PostMessageA(dialog, WM_KEYDOWN, key, 1); }

// For the helper thread: the sleep leaves the dialog's thread free to handle the message posted
// before, and a box that was going to close is gone by the check.
bool StaysOpen(HWND dialog) {
    Sleep(300);
    return IsWindow(dialog) && IsWindowVisible(dialog);
}

// A real left button press and release at a point on the screen.
void ClickAt(POINT point) {
    // The two mouse events carry no position and act where the pointer is, so it has to be moved
    // first.
    SetCursorPos(point.x, point.y);
    INPUT input[2] = {};
    input[0].type = input[1].type = INPUT_MOUSE;
    input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, input, sizeof(INPUT));
}

TEST_F(AboutBox, ShowsTheRecordsTexts) {
    struct Case { std::string title, copyright, author; } cases[] = {
        {"Ripples", "Copyright (c) the makers of ripples", "Made by hand"},
        {"", "", ""},
        {"Only a title", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("title '" + c.title + "'");
        // The filler holds no NUL, so a box that read past the end of a text would show '#'
        // characters.
        std::memset(record.title, '#', sizeof record.title);  // stale bytes behind the texts
        std::memset(record.copyright, '#', sizeof record.copyright);
        std::memset(record.author, '#', sizeof record.author);
        SetTexts(c.title, c.copyright, c.author);
        std::string shown[3];
        RECT box{}, owner{};
        bool visible = false;
        EXPECT_TRUE(RunWith([&](HWND dialog) {
            shown[0] = ItemText(dialog, IDC_ABOUT_TITLE);
            shown[1] = ItemText(dialog, IDC_ABOUT_COPYRIGHT);
            shown[2] = ItemText(dialog, IDC_ABOUT_AUTHOR);
            visible = IsWindowVisible(dialog);
            GetWindowRect(dialog, &box);
            GetWindowRect(host, &owner);
            // The key comes last: once the box closes, its controls and rectangles can no longer
            // be read.
            PressKey(dialog, VK_RETURN);
        }));
        EXPECT_TRUE(visible);
        EXPECT_EQ(shown[0], c.title);
        EXPECT_EQ(shown[1], c.copyright);
        EXPECT_EQ(shown[2], c.author);
        // Centred on the host's window.
        EXPECT_LE(std::abs((box.left + box.right) - (owner.left + owner.right)), 2);
        // Each sum is twice the centre's coordinate, so a difference of 2 allows the centres to be
        // one pixel apart through rounding.
        EXPECT_LE(std::abs((box.top + box.bottom) - (owner.top + owner.bottom)), 2);
    }
}

// The lines of a control's text, and whether each fits the control's width
// in its font and all of them its height.
struct Shown {
    // An empty text still gives one line, the empty one.
    std::vector<std::string> lines;
    bool fits = false;
};

// Splits at the line breaks the dialog put into the text: in "ab\r\ncd" the first break is at 2,
// giving "ab", the search goes on at 4, and the rest, "cd", is the last line.
Shown LinesIn(HWND dialog, int id) {
    Shown shown;
    std::string text = ItemText(dialog, id);
    for (size_t at = 0;;) {
        size_t end = text.find("\r\n", at);
        shown.lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 2;
    }
    HWND control = GetDlgItem(dialog, id);
    RECT room;
    GetClientRect(control, &room);
    HDC dc = GetDC(control);
    // A context from GetDC starts with the system font; without the control's own font the sizes
    // below would belong to other letters.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)));
    TEXTMETRICA metrics{};
    GetTextMetricsA(dc, &metrics);
    // A client rectangle starts at 0, 0, so bottom is the height and right the width: three lines
    // of 16 pixels need a bottom of at least 48.
    shown.fits = int(shown.lines.size()) * metrics.tmHeight <= room.bottom;
    for (const std::string& line : shown.lines) {
        SIZE size{};
        GetTextExtentPoint32A(dc, line.c_str(), int(line.size()), &size);
        if (size.cx > room.right) shown.fits = false;
    }
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return shown;
}

// The separator is left out while the result is still empty, so empty lines at the start leave no
// trace.
std::string Joined(const std::vector<std::string>& lines, const char* between) {
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : between) + line;
    return text;
}

// Texts longer than their place show what fits, word-wrapped, a word wider
// than a line continued on the next, and end in "..." where they are cut;
// the box keeps its size.
TEST_F(AboutBox, LongTextsShowWhatFitsAndEndInAnEllipsis) {
    const std::string sentence = "Copyright (c) 2026 by the makers of ripples and waves and every other effect "
                                 "that moves the pixels of an image about. ";
    std::string words;
    while (words.size() < 255) words += sentence;
    words.resize(255);
    // 10 + 40 + 5 = 55 characters: short enough to be shown whole, but the run of W has to be
    // broken inside the word.
    const std::string unbroken = "Copyright " + std::string(40, 'W') + " 2026";
    struct Case {
        const char* name;
        std::string title, copyright, author;
        bool cut[3];
    } cases[] = {
        {"255 letters without a space", std::string(255, 'T'), std::string(255, 'C'), std::string(255, 'A'),
         {true, true, true}},
        {"255 characters of words", words.substr(0, 128), words, words, {true, true, true}},
        {"a word wider than a line", "Ripples", unbroken, "Made by hand", {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetTexts(c.title, c.copyright, c.author);
        Shown shown[3];
        // Starts in dialog units; MapDialogRect turns it into pixels by the dialog's font, which
        // is why that happens while the box is open.
        RECT client{}, units{0, 0, 180, 90};
        bool closedByKey = false;
        EXPECT_TRUE(RunWith([&](HWND dialog) {
            for (int i = 0; i < 3; ++i) shown[i] = LinesIn(dialog, IDC_ABOUT_TITLE + i);
            GetClientRect(dialog, &client);
            MapDialogRect(dialog, &units);
            // Read, then closed as a person closes it: Return on the keyboard.
            closedByKey = FocusWindow(dialog) && XDoTool("key Return");
        }));
        // False also when the focus could not be had: the key is then not sent, since it would go
        // to whichever window has the focus, and RunWith closes the box itself.
        EXPECT_TRUE(closedByKey);
        const std::string* texts[3] = {&c.title, &c.copyright, &c.author};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(::testing::Message() << "text " << i);
            EXPECT_TRUE(shown[i].fits) << Joined(shown[i].lines, " | ");
            // Joined with nothing between, because a break may stand for a space or fall inside a
            // word. For the same reason the comparison below leaves out the spaces on both sides:
            // "a b" and "cd..." become "abcd", which must be the start of the text without spaces.
            std::string all = Joined(shown[i].lines, "");
            // The size is tested first, as size() - 3 would wrap around for a shorter text.
            bool ellipsis = all.size() >= 3 && all.compare(all.size() - 3, 3, "...") == 0;
            EXPECT_EQ(ellipsis, c.cut[i]) << all;
            // What is shown is the text's start, the line breaks at spaces or inside a long word.
            std::string shownText = ellipsis ? all.substr(0, all.size() - 3) : all;
            std::string text;
            for (char ch : *texts[i])
                if (ch != ' ') text += ch;
            std::string compact;
            for (char ch : shownText)
                if (ch != ' ') compact += ch;
            EXPECT_EQ(text.compare(0, compact.size(), compact), 0) << all;
            // The prefix check alone would accept a text that lost its end without an ellipsis, or
            // an empty one; an uncut text must be there in full.
            if (!c.cut[i]) EXPECT_EQ(compact, text);
        }
        EXPECT_GT(shown[1].lines.size(), 1u) << "a long text takes more than one line";
        EXPECT_EQ(client.right, units.right) << "the box keeps its 180 x 90 units";
        EXPECT_EQ(client.bottom, units.bottom);
    }
}

// Each message is judged before the next is sent, so the flags tell which one closed the box.
// Return at the end shows that the box was still answering.
TEST_F(AboutBox, EscapeAndOtherCommandsLeaveItOpenEnterClosesIt) {
    bool open[3] = {};
    EXPECT_TRUE(RunWith([&](HWND dialog) {
        PressKey(dialog, VK_ESCAPE);
        open[0] = StaysOpen(dialog);
        PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
        open[1] = StaysOpen(dialog);
        PostMessageA(dialog, WM_COMMAND, IDC_ABOUT_COPYRIGHT, 0);
        open[2] = StaysOpen(dialog);
        PressKey(dialog, VK_RETURN);
    }));
    EXPECT_TRUE(open[0]) << "Escape closed the about box";
    EXPECT_TRUE(open[1]) << "IDCANCEL closed the about box";
    EXPECT_TRUE(open[2]) << "a command of another control closed the about box";
}

TEST_F(AboutBox, ALeftClickOnTheTextsOrBesideThemClosesIt) {
    // Control 0 stands for no control: the point is then taken from the dialog's client area.
    struct Case { int control; const char* where; } cases[] = {{IDC_ABOUT_COPYRIGHT, "on the copyright"}, {0, "below the texts"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        EXPECT_TRUE(RunWith([&](HWND dialog) {
            // On top, so that no window of a test running beside this one takes the click.
            SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
            RECT r;
            POINT point;
            if (c.control) {
                // Already in screen coordinates, as ClickAt wants them; the client point in the
                // other branch has to be converted.
                GetWindowRect(GetDlgItem(dialog, c.control), &r);
                point = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
            } else {
                GetClientRect(dialog, &r);
                // Halfway across and 3 pixels above the lower edge of the client area.
                point = {r.right / 2, r.bottom - 3};
                ClientToScreen(dialog, &point);
            }
            // The pointer is shared with every test on the display: a click
            // that another moved elsewhere is made again.
            for (int attempt = 0; attempt < 3 && IsWindow(dialog); ++attempt) {
                ClickAt(point);
                // Waits up to 50 * 20 ms, one second, for the box to go. The loops test IsWindow
                // so that no further click falls on what lay beneath a closed box.
                for (int i = 0; i < 50 && IsWindow(dialog); ++i) Sleep(20);
            }
        }));
    }
}

// The brush exists only while a dialog runs on the new look and is deleted
// after it; the colour messages hand it out and paint in button face.
TEST_F(AboutBox, BrushLifeCycleAndColourMessagesOnTheNewLook) {
    // Set before the box is run, because the brush is looked for as soon as the box is open.
    newLook = 1;
    HBRUSH during = nullptr;
    int brushType = 0;
    COLORREF brushColour = 0;
    // The results start with values the checks below reject, so a call that was not made cannot
    // pass as a correct answer.
    INT_PTR staticResult = 0, buttonResult = 0, editResult = 1, eraseResult = 0;
    int staticMode = 0, buttonMode = 0;
    COLORREF staticBack = 0, erased = 0, outside = 0;
    EXPECT_TRUE(RunWith([&](HWND dialog) {
        during = dialogBrush;
        brushType = GetObjectType(during);
        LOGBRUSH logBrush{};
        GetObject(during, sizeof logBrush, &logBrush);
        brushColour = logBrush.lbColor;
        {
            Canvas canvas(8, 8);
            // For the colour messages a dialog procedure returns the brush itself as its result,
            // not TRUE. A new context is OPAQUE, so a TRANSPARENT mode read afterwards was set by
            // this call; each message has its own canvas to keep it so.
            staticResult = AboutDlgProc(dialog, WM_CTLCOLORSTATIC, WPARAM(canvas.dc), LPARAM(GetDlgItem(dialog, IDC_ABOUT_TITLE)));
            staticMode = GetBkMode(canvas.dc);
            staticBack = GetBkColor(canvas.dc);
        }
        {
            Canvas canvas(8, 8);
            buttonResult = AboutDlgProc(dialog, WM_CTLCOLORBTN, WPARAM(canvas.dc), 0);
            buttonMode = GetBkMode(canvas.dc);
        }
        {
            Canvas canvas(8, 8);
            editResult = AboutDlgProc(dialog, WM_CTLCOLOREDIT, WPARAM(canvas.dc), 0);
        }
        RECT client;
        GetClientRect(dialog, &client);
        // Ten pixels larger than the client area both ways, so that the point 5 pixels beyond its
        // corner is still on the bitmap and can show an overrun.
        Canvas canvas(client.right + 10, client.bottom + 10);
        eraseResult = AboutDlgProc(dialog, WM_ERASEBKGND, WPARAM(canvas.dc), 0);
        erased = GetPixel(canvas.dc, client.right / 2, client.bottom / 2);
        outside = GetPixel(canvas.dc, client.right + 5, client.bottom + 5);
        PressKey(dialog, VK_RETURN);
    }));
    COLORREF face = GetSysColor(COLOR_BTNFACE);
    ASSERT_NE(during, nullptr);
    EXPECT_EQ(brushType, OBJ_BRUSH);
    EXPECT_EQ(brushColour, face);
    EXPECT_EQ(staticResult, INT_PTR(during));
    EXPECT_EQ(buttonResult, INT_PTR(during));
    EXPECT_EQ(staticMode, TRANSPARENT);
    EXPECT_EQ(buttonMode, TRANSPARENT);
    EXPECT_EQ(staticBack, face);
    EXPECT_EQ(editResult, FALSE) << "edit controls keep the system's colours";
    EXPECT_EQ(eraseResult, TRUE);
    EXPECT_EQ(erased, face);
    EXPECT_EQ(outside, kMagenta) << "erasing went beyond the client area";
    EXPECT_EQ(dialogBrush, nullptr);
    // GetObjectType gives 0 for a handle that names no object, so the old value can be tested
    // after the deletion.
    EXPECT_EQ(GetObjectType(during), 0) << "the brush was not deleted";
}

TEST_F(AboutBox, NoBrushAndNoColourHandlingOnTheOldLook) {
    newLook = 0;
    // Not null at the start, so the null expected below must have been read from dialogBrush while
    // the box was open.
    HBRUSH during = reinterpret_cast<HBRUSH>(1);
    INT_PTR results[3] = {1, 1, 1};
    int mode = 0;
    COLORREF pixel = 0;
    EXPECT_TRUE(RunWith([&](HWND dialog) {
        during = dialogBrush;
        Canvas canvas(400, 400);
        SetBkMode(canvas.dc, OPAQUE);
        results[0] = AboutDlgProc(dialog, WM_CTLCOLORSTATIC, WPARAM(canvas.dc), 0);
        results[1] = AboutDlgProc(dialog, WM_CTLCOLORBTN, WPARAM(canvas.dc), 0);
        results[2] = AboutDlgProc(dialog, WM_ERASEBKGND, WPARAM(canvas.dc), 0);
        mode = GetBkMode(canvas.dc);
        // The canvas was filled with magenta; if the erase message had painted, this pixel would
        // have changed.
        pixel = GetPixel(canvas.dc, 5, 5);
        PressKey(dialog, VK_RETURN);
    }));
    EXPECT_EQ(during, nullptr);
    EXPECT_EQ(results[0], FALSE);
    EXPECT_EQ(results[1], FALSE);
    EXPECT_EQ(results[2], FALSE);
    EXPECT_EQ(mode, OPAQUE);
    EXPECT_EQ(pixel, kMagenta);
    EXPECT_EQ(dialogBrush, nullptr);
}

// With 0 the function replaces the brush and returns the new one; with another number it leaves no
// brush and returns that number, as 1 and 7 show.
TEST(DialogBrush, ResetDeletesTheOldBrushAndCreatesANewOneOnlyWhenAsked) {
    INT_PTR first = ResetDialogBrush(0);
    ASSERT_NE(dialogBrush, nullptr);
    EXPECT_EQ(first, INT_PTR(dialogBrush));
    EXPECT_EQ(GetObjectType(dialogBrush), OBJ_BRUSH);
    // Kept aside because the next reset overwrites the global, and the old handle is needed to see
    // that it was deleted.
    HBRUSH old = dialogBrush;
    INT_PTR second = ResetDialogBrush(0);
    EXPECT_EQ(second, INT_PTR(dialogBrush));
    EXPECT_EQ(GetObjectType(old), 0) << "the old brush was not deleted";
    HBRUSH last = dialogBrush;
    EXPECT_EQ(ResetDialogBrush(1), 1);
    EXPECT_EQ(dialogBrush, nullptr);
    EXPECT_EQ(GetObjectType(last), 0);
    // Here there is no brush left to delete; the call must still return its argument.
    EXPECT_EQ(ResetDialogBrush(7), 7);
    EXPECT_EQ(dialogBrush, nullptr);
}

TEST(DialogBrush, EraseFillsExactlyTheClientRectangle) {
    HWND window = MakeHostWindow();
    RECT client;
    GetClientRect(window, &client);
    Canvas canvas(client.right + 20, client.bottom + 20);
    EraseDialogBackground(window, canvas.dc, RGB(10, 200, 30));
    EXPECT_EQ(GetPixel(canvas.dc, 0, 0), RGB(10, 200, 30));
    // right and bottom are exclusive: in a client area 600 wide the last painted column is 599,
    // and column 600 must stay magenta.
    EXPECT_EQ(GetPixel(canvas.dc, client.right - 1, client.bottom - 1), RGB(10, 200, 30));
    // One coordinate stays inside while the other is just past the edge, so the right and the
    // lower edge are tested apart.
    EXPECT_EQ(GetPixel(canvas.dc, client.right, client.bottom - 1), kMagenta);
    EXPECT_EQ(GetPixel(canvas.dc, client.right - 1, client.bottom), kMagenta);
    DestroyWindow(window);
}

}  // namespace
