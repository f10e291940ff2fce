// The standalone dialog of a made filter in the real module: only what was
// exposed shows, with its labels; sliders moved with real input reach the
// working record; nothing exposed means no dialog at all.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/ui/dialog_driver.h"

namespace {

// Drives the small dialog of the loaded module through DialogHost and checks what shows and what
// reaches the record. SetUp fills the record with values that differ per slider, Expose picks the
// maps and controls, and host.Start runs a callback with the window that opens. The callbacks
// collect into locals, because most checks run after Start has returned. A callback also has to
// get its window closed, or TearDown fails the test. Slider k and its labels sit at consecutive
// ids from the bases here.
constexpr int kSlider = 1007, kValue = 1015, kMapLabel = 1050, kControlLabel = 1054;

// The host and its record last for a whole test, so a test that loops over cases has to restore
// what an earlier case changed.
class SmallDialog : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp also skips the test body, so nothing runs against a module that
        // did not load.
        ASSERT_TRUE(host.Loaded()) << DefaultModulePath();
        host.Prepare(96, 64, 3);
        ParmRecord& r = host.Record();
        r.isStandalone = 1;
        r.hasDialog = 1;
        std::strcpy(r.title, "Made Filter");
        host.SetFormulas("map(0, r)", "map(1, g) * ctl(5) / 255", "b", "a");
        // A different value per slider makes a mix-up visible: slider 5 holds 25, slider 6 holds
        // 26.
        for (int k = 0; k < 8; ++k) r.sliderValue[k] = 20 + k;
        for (int i = 0; i < 4; ++i) std::snprintf(r.mapLabel[i], sizeof r.mapLabel[i], "Curve %d", i);
        for (int j = 0; j < 8; ++j) std::snprintf(r.controlLabel[j], sizeof r.controlLabel[j], "Amount %d", j);
    }
    // Clears both arrays first, so that successive cases in one test do not add up. hasDialog is
    // left alone; a test without a dialog clears it itself.
    void Expose(std::vector<int> maps, std::vector<int> controls) {
        ParmRecord& r = host.Record();
        std::memset(r.mapEnabled, 0, sizeof r.mapEnabled);
        std::memset(r.controlEnabled, 0, sizeof r.controlEnabled);
        for (int i : maps) r.mapEnabled[i] = 1;
        for (int j : controls) r.controlEnabled[j] = 1;
    }
    void TearDown() override { EXPECT_FALSE(host.leftOpen) << "the test left the dialog open"; }
    DialogHost host;
};

// What shows for each choice of exposed maps and controls.
TEST_F(SmallDialog, ShowsOnlyTheExposedSlidersWithTheirLabels) {
    struct Case {
        const char* name;
        std::vector<int> maps, controls;
        // Map i brings sliders 2i and 2i + 1, control j brings slider j: map 3 with control 0
        // gives 6, 7 and 0.
        std::vector<int> sliders;  // shown, with their value labels
    } cases[] = {
        {"only map 1", {1}, {}, {2, 3}},
        {"only control 5", {}, {5}, {5}},
        {"map 3 and control 0", {3}, {0}, {0, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Expose(c.maps, c.controls);
        CallSelector(&host.session, SelParameters);
        std::string caption, values[8], mapTexts[4], controlTexts[8];
        bool slider[8] = {}, value[8] = {}, mapLabel[4] = {}, controlLabel[8] = {};
        // The controls can be asked only while the window exists, so states and texts are copied
        // out here and compared after Start.
        int16_t result = host.Start([&](HWND dialog) {
            char text[256] = {};
            GetWindowTextA(dialog, text, sizeof text);
            caption = text;
            for (int k = 0; k < 8; ++k) {
                slider[k] = ItemVisible(dialog, kSlider + k);
                value[k] = ItemVisible(dialog, kValue + k);
                values[k] = ItemText(dialog, kValue + k);
                controlLabel[k] = ItemVisible(dialog, kControlLabel + k);
                controlTexts[k] = ItemText(dialog, kControlLabel + k);
            }
            for (int i = 0; i < 4; ++i) {
                mapLabel[i] = ItemVisible(dialog, kMapLabel + i);
                mapTexts[i] = ItemText(dialog, kMapLabel + i);
            }
            // Posting queues the OK and returns at once, so the callback does not wait for the
            // dialog to close.
            PostMessageA(dialog, WM_COMMAND, IDOK, 0);
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(caption, "Made Filter");
        for (int k = 0; k < 8; ++k) {
            bool shown = std::find(c.sliders.begin(), c.sliders.end(), k) != c.sliders.end();
            EXPECT_EQ(slider[k], shown) << "slider " << k;
            EXPECT_EQ(value[k], shown) << "value label " << k;
            EXPECT_EQ(values[k], std::to_string(20 + k)) << "hidden or not, the label holds the stored value";
        }
        for (int i = 0; i < 4; ++i) {
            bool exposed = std::find(c.maps.begin(), c.maps.end(), i) != c.maps.end();
            EXPECT_EQ(mapLabel[i], exposed) << "map label " << i;
            if (exposed) EXPECT_EQ(mapTexts[i], "Curve " + std::to_string(i));
        }
        for (int j = 0; j < 8; ++j) {
            bool exposed = std::find(c.controls.begin(), c.controls.end(), j) != c.controls.end();
            EXPECT_EQ(controlLabel[j], exposed) << "control label " << j;
            if (exposed) EXPECT_EQ(controlTexts[j], "Amount " + std::to_string(j));
        }
        for (int k = 0; k < 8; ++k) EXPECT_EQ(host.Record().sliderValue[k], 20 + k) << "OK keeps every value";
    }
}

TEST_F(SmallDialog, NothingExposedRunsWithoutADialogOnTheStoredValues) {
    Expose({}, {});
    host.Record().hasDialog = 0;
    // The first formula is broken on purpose: the error it leaves behind is the proof that
    // compiling took place although no dialog opened.
    host.SetFormulas("r +", "g", "b", "a");
    WNDCLASSA existing;
    // Runs only if a window opens against expectation; cancelling it lets the test end with a
    // failed check instead of a waiting dialog.
    int16_t result = host.Start([&](HWND dialog) { PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0); });
    EXPECT_FALSE(host.dialogOpened);
    EXPECT_EQ(result, 0);
    for (const CallbackEvent& e : host.session.events) EXPECT_NE(e.kind, CallAdvanceState) << "no preview sample";
    EXPECT_NE(host.State().formulaError[0], 0) << "the formulas were compiled";
    // Slider 3 was stored as 20 + 3.
    EXPECT_EQ(host.State().ctl[3], 23) << "and the run prepared with the stored values";
    // The lookup has to fail: after this run the module has no window class named "slider".
    EXPECT_FALSE(GetClassInfoA(static_cast<HINSTANCE>(host.session.module), "slider", &existing));
}

// A dragged slider's value reaches the record at the release; OK goes on
// with it, Cancel cancels but keeps it. Other commands do nothing.
TEST_F(SmallDialog, ADraggedSliderReachesTheRecordOkGoesOnCancelKeepsIt) {
    Expose({1}, {5});
    host.Record().sliderValue[5] = 0;
    host.SetFormulas("r + (", "g", "b", "a");  // a failing formula does not hold OK back
    // The exported procedure is fetched so that a command can be handed to it directly and its
    // return value seen.
    auto procedure = reinterpret_cast<DLGPROC>(
        reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(host.session.module), "SmallDlgProc")));
    ASSERT_NE(procedure, nullptr);
    struct Case { const char* way; const char* keys; int16_t result; } cases[] = {
        {"OK by Return", "Return", 0}, {"Cancel by Escape", "Escape", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        // Back to 0 for each case: the wait below ends at the first non-zero value, so one left
        // from the case before would end it at once.
        host.Record().sliderValue[5] = 0;
        CallSelector(&host.session, SelParameters);
        INT_PTR other = FALSE;
        bool openAfterOther = false;
        std::string label;
        int16_t result = host.Start([&](HWND dialog) {
            // A failed ASSERT in here leaves only the lambda; the test itself goes on after Start.
            ASSERT_TRUE(FocusWindow(dialog));
            other = procedure(dialog, WM_COMMAND, MAKEWPARAM(1006, BN_CLICKED), 0);
            openAfterOther = IsWindow(dialog) && IsWindowVisible(dialog);
            HWND slider = GetDlgItem(dialog, kSlider + 5);
            // Three quarters of 0..255 is about 191. The bounds 150 and 230 checked below leave
            // room for the thumb and the slider's margins.
            ASSERT_TRUE(DragFromTo(PointIn(slider, 0.01), PointIn(slider, 0.75)));
            // The record follows through a notification after the release, so the test polls for
            // it before reading the label.
            WaitFor([&] { return host.Record().sliderValue[5] != 0; }, 2000);
            label = ItemText(dialog, kValue + 5);
            ClickAt(PointIn(GetDlgItem(dialog, kValue + 5)));  // the focus off the slider
            PressKeys(c.keys);
        });
        EXPECT_EQ(other, TRUE);
        EXPECT_TRUE(openAfterOther);
        EXPECT_EQ(result, c.result);
        EXPECT_GT(host.Record().sliderValue[5], 150);
        EXPECT_LT(host.Record().sliderValue[5], 230);
        EXPECT_EQ(label, std::to_string(host.Record().sliderValue[5]));
        // Slider 2 is exposed through map 1 but never dragged, so it must still hold the 22 from
        // SetUp.
        EXPECT_EQ(host.Record().sliderValue[2], 22) << "a slider not moved keeps its value";
    }
}

// A keyboard-only user reaches every exposed slider: Tab goes round them
// from the top, then Cancel and OK; hidden sliders are passed over. The
// arrow keys move the slider reached, and the value reaches the record.
TEST_F(SmallDialog, TabReachesEveryExposedSliderAndTheArrowKeysMoveIt) {
    Expose({1}, {5});
    // Map 1 gives sliders 2 and 3 (1009 and 1010), control 5 gives 1012; then come IDCANCEL (2)
    // and IDOK (1).
    const std::vector<int> cycle = {1009, 1010, 1012, 2, 1};
    std::vector<int> seen;
    int reached = 0;
    std::string label;
    int16_t result = host.Start([&](HWND dialog) {
        ASSERT_TRUE(FocusWindow(dialog));
        // Ten stops, twice the cycle, so the list contains the wrap back to the first slider
        // wherever the focus began.
        seen = TabStops(dialog, int(cycle.size()) * 2);
        // Twelve presses are more than two rounds of five. If Tab cannot reach the slider, the
        // loop still ends and the check on reached fails.
        for (int presses = 0; FocusedId(dialog) != kSlider + 5 && presses < 12; ++presses) TabStops(dialog, 1);
        reached = FocusedId(dialog);
        // End goes to 255 and Left back to 254, so the result does not depend on the two steps
        // before them.
        PressKeys("Right Right End Left");
        WaitFor([&] { return host.Record().sliderValue[5] == 254; }, 2000);
        label = ItemText(dialog, kValue + 5);
        for (int presses = 0; FocusedId(dialog) != IDOK && presses < 12; ++presses) TabStops(dialog, 1);
        PressKeys("Return");
    });
    EXPECT_TRUE(GoesRound(seen, cycle)) << ::testing::PrintToString(seen);
    EXPECT_EQ(reached, kSlider + 5);
    EXPECT_EQ(host.Record().sliderValue[5], 254) << "End, then one to the left";
    EXPECT_EQ(label, "254");
    EXPECT_EQ(result, 0) << "OK reached by Tab";
    // Sliders 2 and 3 had the focus on the way; passing through must not change them.
    for (int k = 0; k < 8; ++k)
        if (k != 5) {
            EXPECT_EQ(host.Record().sliderValue[k], 20 + k) << "slider " << k;
        }
}

TEST_F(SmallDialog, AHostThatCannotSampleGetsMessage2004AndTheStartCancels) {
    Expose({0}, {});
    // With this answer the host refuses the sample, so the window handed to the callback is the
    // message box and not the slider dialog.
    host.session.advanceAnswer = 5;
    std::string text;
    int16_t result = host.Start([&](HWND box) {
        char buffer[512] = {};
        HWND child = nullptr;
        // A message box can hold more than one static control, such as one for an icon. The length
        // test keeps the one with the message.
        while ((child = FindWindowExA(box, child, "Static", nullptr)))
            if (GetWindowTextA(child, buffer, sizeof buffer) > 10) text = buffer;
        PostMessageA(box, WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(text, "An error occured while attempting to create a sample for this image. This operation cannot be "
                    "completed.");
    // The same result as a cancel by the user.
    EXPECT_EQ(result, 1);
}

}  // namespace
