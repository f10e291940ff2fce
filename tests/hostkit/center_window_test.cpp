// CenterWindow: centred on a shown owner, else on the work area, and never
// put partly off the screen.
#include <gtest/gtest.h>
#include <windows.h>

#include "hostkit/hostkit.h"

namespace {

// The rectangle is given by its edges, while CreateWindowExA wants a width and height, hence the
// subtractions. A plain WS_POPUP has no caption or sizing border, and its position is in screen
// coordinates. The caller destroys the window.
HWND Popup(RECT r, HWND owner, bool visible) {
    return CreateWindowExA(WS_EX_TOOLWINDOW, "STATIC", "", WS_POPUP | (visible ? WS_VISIBLE : 0), r.left, r.top,
                           r.right - r.left, r.bottom - r.top, owner, nullptr, GetModuleHandleA(nullptr), nullptr);
}

RECT Sized(int left, int top, int width, int height) { return RECT{left, top, left + width, top + height}; }

TEST(CenterWindow, CentresOnTheOwnerOrTheWorkAreaAndKeepsTheWindowOnTheScreen) {
    RECT work;
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    const int workWidth = work.right - work.left, workHeight = work.bottom - work.top;
    enum Owner { None, Shown, Hidden };
    struct Case {
        const char* what;
        Owner owner;
        RECT ownerRect, window;
        // Bit 1 centres across and bit 2 down, so 3 does both and 0 neither.
        int32_t mode;
        // The expected top left corner. In the first case it is 120 + (640 - 300) / 2 = 290 across
        // and 90 + (420 - 200) / 2 = 200 down. Over the 100 wide owner in the left corner, a 400
        // wide window would start 150 pixels before the work area, so work.left is expected.
        POINT expected;
    } cases[] = {
        {"on a shown owner", Shown, Sized(120, 90, 640, 420), Sized(0, 0, 300, 200), 3, {290, 200}},
        {"on the work area without an owner", None, {}, Sized(3, 4, 400, 300), 3,
         {work.left + (workWidth - 400) / 2, work.top + (workHeight - 300) / 2}},
        {"on the work area when the owner is hidden", Hidden, Sized(0, 0, 100, 80), Sized(3, 4, 400, 300), 3,
         {work.left + (workWidth - 400) / 2, work.top + (workHeight - 300) / 2}},
        {"a small owner in the top left corner", Shown, Sized(work.left, work.top, 100, 80), Sized(500, 500, 400, 300),
         3, {work.left, work.top}},
        {"a small owner in the bottom right corner", Shown, Sized(work.right - 100, work.bottom - 80, 100, 80),
         Sized(5, 5, 400, 300), 3, {work.right - 400, work.bottom - 300}},
        {"larger than the work area", Shown, Sized(120, 90, 640, 420), Sized(0, 0, workWidth + 100, workHeight + 80),
         3, {work.left, work.top}},
        {"across only", Shown, Sized(work.left, work.top, 100, 80), Sized(500, 333, 400, 300), 1,
         {work.left, 333}},
        {"down only", Shown, Sized(120, 90, 640, 420), Sized(77, 0, 300, 200), 2, {77, 200}},
        {"mode 0 leaves it", Shown, Sized(120, 90, 640, 420), Sized(-40, -30, 300, 200), 0, {-40, -30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HWND owner = c.owner == None ? nullptr : Popup(c.ownerRect, nullptr, c.owner == Shown);
        HWND window = Popup(c.window, owner, false);
        ASSERT_NE(window, nullptr);
        CenterWindow(window, c.mode);
        RECT placed;
        GetWindowRect(window, &placed);
        EXPECT_EQ(placed.left, c.expected.x);
        EXPECT_EQ(placed.top, c.expected.y);
        EXPECT_EQ(placed.right - placed.left, c.window.right - c.window.left) << "the size changed";
        DestroyWindow(window);
        // The owner goes last, because destroying an owner also destroys the windows it owns.
        if (owner) DestroyWindow(owner);
    }
    // A null window has no result to check; the call only has to return.
    CenterWindow(nullptr, 3);
}

}  // namespace
