// The formula editor in the real module, opened by the start selector under
// a host window and driven with real keystrokes and mouse input: what the
// controls show, what reaches the working record, what the preview hands
// the host, and how OK, Cancel and the error marks behave.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hostkit/slider.h"
#include "tests/reference/reference_run.h"
#include "tests/ui/dialog_driver.h"

namespace {

constexpr int kEdit = 1000, kSlider = 1007, kLabel = 1015, kMark = 1023, kFrame = 1027, kLabelA = 1028;


const CallbackEvent* AdvanceEvent(const ModuleSession& s) {
    for (const CallbackEvent& e : s.events)
        if (e.kind == CallAdvanceState) return &e;
    return nullptr;
}

uint32_t SliderMessage() { return RegisterWindowMessageA(kSliderMessageName); }

int32_t SliderPosition(HWND dialog, int k) {
    return int32_t(SendDlgItemMessageA(dialog, kSlider + k, kSliderGetPos, 0, 0));
}

bool ClickButton(HWND dialog, int id) { return ClickAt(PointIn(GetDlgItem(dialog, id))); }

// Replaces the whole text of formula i by typing, as a person does.
bool RetypeFormula(HWND dialog, int i, const std::string& text) {
    // The keys once the click has given the field the focus: keys that reach
    // the dialog before the click would go to the field that had it.
    return ClickAt(PointIn(GetDlgItem(dialog, kEdit + i), 0.9)) &&
           WaitFor([&] { return FocusedId(dialog) == kEdit + i; }) && PressKeys("ctrl+End shift+ctrl+Home Delete") &&
           (text.empty() || TypeText(text));
}

class Editor : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.Loaded()) << DefaultModulePath();
        host.Prepare(64, 48, 3);
        host.SetFormulas("r", "g", "b", "a");
        std::strcpy(host.Record().title, "Editor Under Test");
    }
    // Opens the editor, brings it to the front and runs act on it.
    int16_t Open(const std::function<void(HWND)>& act) {
        return host.Start([&](HWND dialog) {
            if (!FocusWindow(dialog)) ADD_FAILURE() << "the editor did not take the keyboard focus";
            act(dialog);
        });
    }
    void TearDown() override { EXPECT_FALSE(host.leftOpen) << "the test left the dialog open"; }
    DialogHost host;
};

TEST_F(Editor, OpensWithTheRecordsTitleTextsAndValuesAndTheRFormulaSelected) {
    const int32_t values[8] = {0, 1, 17, 128, 200, 254, 255, 99};
    for (int k = 0; k < 8; ++k) host.Record().sliderValue[k] = values[k];
    host.SetFormulas("r + (", "g", "x *", "255 - a");  // two stored formulas that fail
    std::string caption, texts[4], labels[8];
    int32_t positions[8] = {};
    bool marks[4] = {true, true, true, true};
    int focus = 0;
    std::pair<int32_t, int32_t> selection;
    int16_t result = Open([&](HWND dialog) {
        char text[256] = {};
        GetWindowTextA(dialog, text, sizeof text);
        caption = text;
        for (int i = 0; i < 4; ++i) texts[i] = ItemText(dialog, kEdit + i);
        for (int k = 0; k < 8; ++k) {
            labels[k] = ItemText(dialog, kLabel + k);
            positions[k] = SliderPosition(dialog, k);
        }
        Sleep(600);  // two ticks: nothing was edited, so nothing is marked
        for (int i = 0; i < 4; ++i) marks[i] = ItemVisible(dialog, kMark + i);
        focus = FocusedId(dialog);
        selection = Selection(dialog, kEdit);
        ClickButton(dialog, IDCANCEL);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(caption, "Editor Under Test");
    EXPECT_EQ(texts[0], "r + (");
    EXPECT_EQ(texts[3], "255 - a");
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(labels[k], std::to_string(values[k])) << "label of slider " << k;
        EXPECT_EQ(positions[k], values[k]) << "slider " << k;
    }
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(marks[i]) << "stored failing formulas are unmarked until edited";
    EXPECT_EQ(focus, kEdit);
    EXPECT_EQ(selection, std::make_pair(0, 5));
    EXPECT_NE(host.State().formulaError[0], 0) << "yet they were compiled";
    EXPECT_EQ(host.State().dialogWindow, nullptr) << "dialogWindow is cleared when the editor closes";
}

TEST_F(Editor, TheARowIsShownOnlyForFourPlanes) {
    struct Case { int32_t planes; bool shown; } cases[] = {{3, false}, {4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.planes << " planes");
        host.Prepare(64, 48, c.planes);
        bool visible[3] = {};
        Open([&](HWND dialog) {
            visible[0] = ItemVisible(dialog, kEdit + 3);
            visible[1] = ItemVisible(dialog, kLabelA);
            visible[2] = ItemVisible(dialog, kEdit + 2);
            ClickButton(dialog, IDCANCEL);
        });
        EXPECT_EQ(visible[0], c.shown);
        EXPECT_EQ(visible[1], c.shown);
        EXPECT_TRUE(visible[2]);
    }
}

// Typing only marks the texts as changed; the next tick takes them, compiles,
// shows the marks and redraws the preview.
TEST_F(Editor, AnEditReachesTheRecordMarksAndPreviewAtTheNextTick) {
    std::string recorded;
    bool markShown = false, markHiddenAgain = false;
    int32_t drawsBefore = 0, drawsAfter = 0;
    int16_t result = Open([&](HWND dialog) {
        drawsBefore = host.Draws();
        ASSERT_TRUE(RetypeFormula(dialog, 1, "g + (x"));
        WaitFor([&] { return std::string(host.Record().formula[1]) == "g + (x"; }, 2000);
        recorded = host.Record().formula[1];
        markShown = WaitFor([&] { return ItemVisible(dialog, kMark + 1); }, 2000);
        // ShowErrorMarks shows the mark, then redraws.
        WaitFor([&] { return host.Draws() > drawsBefore; }, 2000);
        drawsAfter = host.Draws();
        ASSERT_TRUE(TypeText(")"));
        markHiddenAgain = WaitFor([&] { return !ItemVisible(dialog, kMark + 1); }, 2000);
        ClickButton(dialog, IDOK);
    });
    EXPECT_TRUE(markShown) << "a failing edit shows its mark";
    EXPECT_EQ(recorded, "g + (x");
    EXPECT_GT(drawsAfter, drawsBefore) << "the recompilation redraws the preview";
    EXPECT_TRUE(markHiddenAgain) << "the mended formula loses its mark";
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(host.Record().formula[1], "g + (x)");
}

// OK (and Make) refuse while a formula fails: the first failing formula's
// error selected, the focus in its edit control, the dialog still open.
TEST_F(Editor, OkIsRefusedWithTheFirstFailingFormulaSelected) {
    struct Case {
        const char* name;
        int32_t planes;
        const char* formulas[4];
        int failing;
        std::pair<int32_t, int32_t> span;
    } cases[] = {
        {"one failing", 3, {"r", "g + (x", "b", "a"}, 1, {6, 6}},
        {"two failing: the lower one", 3, {"r", "g", "b @ 2", "a +"}, 2, {2, 3}},
        {"A of three planes, hidden", 3, {"r", "g", "b", "a * * 2"}, 3, {4, 5}},
        {"A of four planes", 4, {"r", "g", "b", "a * * 2"}, 3, {4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.Prepare(64, 48, c.planes);
        host.SetFormulas(c.formulas[0], c.formulas[1], c.formulas[2], c.formulas[3]);
        bool stillOpen = false, markShown = false, okAfterFix = false;
        int focus = 0;
        std::pair<int32_t, int32_t> selection;
        int16_t result = Open([&](HWND dialog) {
            ClickButton(dialog, IDOK);
            stillOpen = WaitFor([&] { return ItemVisible(dialog, kMark + c.failing); }, 2000) && IsWindow(dialog);
            markShown = ItemVisible(dialog, kMark + c.failing);
            focus = FocusedId(dialog);
            selection = Selection(dialog, kEdit + c.failing);
            for (int i = 0; i < 4; ++i) SetDlgItemTextA(dialog, kEdit + i, "c");
            ClickButton(dialog, IDOK);
            okAfterFix = WaitFor([&] { return !IsWindow(dialog); }, 2000);
        });
        EXPECT_TRUE(stillOpen);
        EXPECT_TRUE(markShown);
        EXPECT_EQ(focus, kEdit + c.failing);
        EXPECT_EQ(selection, c.span);
        EXPECT_TRUE(okAfterFix);
        EXPECT_EQ(result, 0);
    }
}

// An image without alpha: a failing A formula shows its row, so that the
// user sees what refuses OK and can mend it; once it compiles and the focus
// has left it, the row hides again.
TEST_F(Editor, AFailingHiddenAFormulaShowsItsRowUntilItIsMended) {
    host.SetFormulas("r + (g", "g", "b", "a + (");
    bool shownAtOk = false, rMarked = false, hiddenWhileTyping = false, hiddenAfterLeaving = false, closed = false;
    bool rowAfterOk[3] = {}, rowWhileMending[3] = {};
    int focusAtOk = 0, focusAfterRFixed = 0;
    std::string typedInA;
    const int aRow[3] = {kEdit + 3, kMark + 3, kLabelA};
    int16_t result = Open([&](HWND dialog) {
        bool hiddenAtStart = !ItemVisible(dialog, kEdit + 3) && !ItemVisible(dialog, kLabelA);
        EXPECT_TRUE(hiddenAtStart) << "three planes: the A row starts hidden";
        ClickButton(dialog, IDOK);
        shownAtOk = WaitFor([&] { return ItemVisible(dialog, kEdit + 3); }, 2000);
        for (int i = 0; i < 3; ++i) rowAfterOk[i] = ItemVisible(dialog, aRow[i]);
        rMarked = ItemVisible(dialog, kMark);
        focusAtOk = FocusedId(dialog);
        // R mended by typing; OK now stops at A, whose field is there to type in.
        ASSERT_TRUE(RetypeFormula(dialog, 0, "r + g"));
        ClickButton(dialog, IDOK);
        WaitFor([&] { return FocusedId(dialog) == kEdit + 3; }, 2000);
        focusAfterRFixed = FocusedId(dialog);
        ASSERT_TRUE(PressKeys("ctrl+End shift+ctrl+Home Delete"));
        ASSERT_TRUE(TypeText("a / 2"));
        WaitFor([&] { return ItemText(dialog, kEdit + 3) == "a / 2"; }, 2000);
        typedInA = ItemText(dialog, kEdit + 3);
        Sleep(600);  // ticks: A compiles, but the row keeps its field while it has the focus
        for (int i = 0; i < 3; ++i) rowWhileMending[i] = ItemVisible(dialog, aRow[i]);
        hiddenWhileTyping = !ItemVisible(dialog, kEdit + 3);
        ClickAt(PointIn(GetDlgItem(dialog, kEdit + 1)));
        hiddenAfterLeaving = WaitFor([&] { return !ItemVisible(dialog, kEdit + 3) && !ItemVisible(dialog, kLabelA); },
                                     2000);
        ClickButton(dialog, IDOK);
        closed = WaitFor([&] { return !IsWindow(dialog); }, 2000);
    });
    EXPECT_TRUE(shownAtOk) << "OK refused by the hidden A formula shows the A row";
    EXPECT_TRUE(rowAfterOk[0] && rowAfterOk[1] && rowAfterOk[2]) << "field, mark and label";
    EXPECT_TRUE(rMarked);
    EXPECT_EQ(focusAtOk, kEdit) << "R fails first";
    EXPECT_EQ(focusAfterRFixed, kEdit + 3) << "then A, in its visible field";
    EXPECT_EQ(typedInA, "a / 2") << "what is typed lands in the A field";
    EXPECT_TRUE(rowWhileMending[0] && rowWhileMending[2]) << "the field stays while it has the focus";
    EXPECT_FALSE(rowWhileMending[1]) << "the mended formula loses its mark";
    EXPECT_FALSE(hiddenWhileTyping);
    EXPECT_TRUE(hiddenAfterLeaving) << "the mended row hides once the focus leaves it";
    EXPECT_TRUE(closed) << "OK works once A is mended";
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(host.Record().formula[0], "r + g");
    EXPECT_STREQ(host.Record().formula[3], "a / 2");
}

// Tab goes round the sliders from the top, the formula fields, then the
// buttons from left to right; the arrow keys move the slider it reaches.
TEST_F(Editor, TabReachesEverySliderInLayoutOrderAndTheArrowKeysMoveIt) {
    struct Case { int32_t planes; std::vector<int> cycle; } cases[] = {
        {3, {1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 1000, 1001, 1002, 1004, 1005, 1006, 2, 1}},
        {4, {1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 1000, 1001, 1002, 1003, 1004, 1005, 1006, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.planes << " planes");
        host.Prepare(64, 48, c.planes);
        for (int k = 0; k < 8; ++k) host.Record().sliderValue[k] = 100;
        std::vector<int> seen;
        int focusOnSlider = 0;
        std::string label;
        Open([&](HWND dialog) {
            seen = TabStops(dialog, int(c.cycle.size()) + 1);
            int presses = 0;
            while (FocusedId(dialog) != kSlider + 5 && presses++ < 40) TabStops(dialog, 1);
            focusOnSlider = FocusedId(dialog);
            PressKeys("Right Right Right Left");
            WaitFor([&] { return host.Record().sliderValue[5] == 102; }, 2000);
            PressKeys("Next");
            WaitFor([&] { return host.Record().sliderValue[5] == 118; }, 2000);
            label = ItemText(dialog, kLabel + 5);
            ClickButton(dialog, IDOK);
        });
        EXPECT_TRUE(GoesRound(seen, c.cycle)) << ::testing::PrintToString(seen);
        EXPECT_EQ(seen.empty() ? 0 : seen[0], 1001) << "from the R field the next is G";
        EXPECT_EQ(focusOnSlider, kSlider + 5);
        EXPECT_EQ(host.Record().sliderValue[5], 118) << "three right, one left, a page";
        EXPECT_EQ(label, "118");
        for (int k = 0; k < 8; ++k)
            if (k != 5) {
                EXPECT_EQ(host.Record().sliderValue[k], 100) << "slider " << k;
            }
    }
}

TEST_F(Editor, AClickOnAnErrorMarkSelectsItsErrorAndOneWithoutErrorDoesNothing) {
    host.SetFormulas("r", "g", "b", "a");
    std::pair<int32_t, int32_t> afterMark, afterClean;
    int focus = 0;
    Open([&](HWND dialog) {
        ASSERT_TRUE(RetypeFormula(dialog, 2, "b + max(1)"));
        ASSERT_TRUE(WaitFor([&] { return std::string(host.Record().formula[2]) == "b + max(1)"; }, 2000));
        ASSERT_TRUE(WaitFor([&] { return ItemVisible(dialog, kMark + 2); }, 2000));
        ClickAt(PointIn(GetDlgItem(dialog, kEdit)));  // the focus elsewhere first
        ClickAt(PointIn(GetDlgItem(dialog, kMark + 2), 0.3));
        WaitFor([&] { return FocusedId(dialog) == kEdit + 2; }, 2000);
        focus = FocusedId(dialog);
        afterMark = Selection(dialog, kEdit + 2);
        // The mark of R is hidden; its command changes nothing.
        SendDlgItemMessageA(dialog, kEdit, EM_SETSEL, 1, 1);
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(kMark, BN_CLICKED), 0);
        afterClean = Selection(dialog, kEdit);
        ClickButton(dialog, IDCANCEL);
    });
    EXPECT_EQ(focus, kEdit + 2);
    EXPECT_EQ(afterMark.first, host.State().errorStart[2]);
    EXPECT_EQ(afterMark.second, host.State().errorEnd[2]);
    EXPECT_LT(afterMark.first, afterMark.second);
    EXPECT_EQ(afterClean, std::make_pair(1, 1));
}

TEST_F(Editor, AFormulaTypedLongerThan1023CharactersKeepsItsFirst1023) {
    // A comment makes up the length; it compiles to no code.
    std::string typed = "255 - r // " + std::string(1030, 'x');
    Open([&](HWND dialog) {
        ASSERT_TRUE(RetypeFormula(dialog, 0, ""));
        ASSERT_TRUE(XDoTool("type --delay 1 " + ShellQuoted(typed)));
        WaitFor([&] { return ItemText(dialog, kEdit).size() == typed.size(); }, 5000);
        Sleep(400);  // a tick
        ClickButton(dialog, IDOK);
    });
    EXPECT_EQ(std::strlen(host.Record().formula[0]), 1023u);
    EXPECT_EQ(std::string(host.Record().formula[0]), typed.substr(0, 1023));
}

// Cancel restores nothing: the edits stay in the working record, and the
// next opening shows them.
TEST_F(Editor, CancelKeepsTheEditsAndReopeningShowsThem) {
    struct Case { const char* way; const char* keys; int button; } cases[] = {
        {"Escape", "Escape", 0}, {"the Cancel button", nullptr, IDCANCEL}, {"Alt+F4", "alt+F4", 0},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        std::string formula = "255 - r + " + std::to_string(++round);
        if (round > 1) CallSelector(&host.session, SelParameters);
        int16_t result = Open([&](HWND dialog) {
            ASSERT_TRUE(RetypeFormula(dialog, 0, formula));
            ASSERT_TRUE(WaitFor([&] { return formula == host.Record().formula[0]; }, 2000));
            if (c.keys) PressKeys(c.keys);
            else ClickButton(dialog, c.button);
        });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(formula, host.Record().formula[0]);
        CallSelector(&host.session, SelParameters);
        std::string shown;
        Open([&](HWND dialog) {
            shown = ItemText(dialog, kEdit);
            ClickButton(dialog, IDCANCEL);
        });
        EXPECT_EQ(shown, formula);
    }
}

// Moving a slider rewrites its value label only; the finished change takes
// all values into the record and redraws the preview.
TEST_F(Editor, SlidersByDragClickAndKeysReachTheRecordWhenTheChangeEnds) {
    for (int k = 0; k < 8; ++k) host.Record().sliderValue[k] = 0;
    host.Record().sliderValue[2] = 100;
    host.Record().sliderValue[5] = 255;
    int32_t dragged = 0, afterKeys = 0, paged = 0, labels[8] = {};
    int32_t drawsBefore = 0, drawsAfter = 0;
    Open([&](HWND dialog) {
        drawsBefore = host.Draws();
        HWND first = GetDlgItem(dialog, kSlider);
        ASSERT_TRUE(DragFromTo(PointIn(first, 0.01), PointIn(first, 0.5)));
        WaitFor([&] { return host.Record().sliderValue[0] != 0; }, 2000);
        dragged = host.Record().sliderValue[0];
        WaitFor([&] { return host.Draws() > drawsBefore; }, 1000);
        drawsAfter = host.Draws();
        // The track of slider 2 beside its thumb pages toward the pointer.
        ASSERT_TRUE(ClickAt(PointIn(GetDlgItem(dialog, kSlider + 2), 0.95)));
        WaitFor([&] { return host.Record().sliderValue[2] != 100; }, 2000);
        paged = host.Record().sliderValue[2];
        ASSERT_TRUE(PressKeys("Right Right Right Left"));
        WaitFor([&] { return host.Record().sliderValue[2] == paged + 2; }, 2000);
        ASSERT_TRUE(ClickAt(PointIn(GetDlgItem(dialog, kSlider + 5), 0.99)));
        ASSERT_TRUE(PressKeys("Home"));
        WaitFor([&] { return host.Record().sliderValue[5] == 0; }, 2000);
        afterKeys = host.Record().sliderValue[2];
        for (int k = 0; k < 8; ++k) labels[k] = std::atoi(ItemText(dialog, kLabel + k).c_str());
        ClickButton(dialog, IDOK);
    });
    EXPECT_GT(dragged, 90);
    EXPECT_LT(dragged, 165);
    EXPECT_GT(drawsAfter, drawsBefore) << "the finished drag redraws the preview";
    EXPECT_GT(paged, 100);
    EXPECT_EQ(afterKeys, paged + 2);
    EXPECT_EQ(host.Record().sliderValue[5], 0);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(labels[k], host.Record().sliderValue[k]) << "slider " << k;
}

// Slider messages as the dialog procedure sees them: ids outside the sliders
// are refused and change nothing; only the two end codes take the values;
// positions outside the range never reach the record.
TEST_F(Editor, SliderMessagesOutsideTheSlidersOrOutsideTheRangeChangeNothingInTheRecord) {
    struct Case {
        const char* name;
        int id;
        int16_t position;
        uint16_t code;
        BOOL answer;
        const char* label;  // what label 1015 shows afterwards
        int32_t value;      // sliderValue[0] afterwards
    } cases[] = {
        {"id below the sliders", 1006, 77, 0x7FFE, FALSE, "40", 40},
        {"id above the sliders", 1015, 77, 0x7FFE, FALSE, "40", 40},
        {"a move only", 1007, 77, 1, TRUE, "77", 40},
        {"the key release", 1007, 78, 0x7FFC, TRUE, "78", 78},
        {"the mouse release", 1007, 79, 0x7FFE, TRUE, "79", 79},
        {"a position above 255", 1007, 300, 0x7FFE, TRUE, "300", 255},
        {"a negative position", 1007, -5, 0x7FFE, TRUE, "4294967291", 0},
    };
    host.Record().sliderValue[0] = 40;
    // A refused message does nothing, so the procedure may be called directly.
    auto procedure = reinterpret_cast<DLGPROC>(
        reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(host.session.module), "CorvellaDlgProc")));
    ASSERT_NE(procedure, nullptr);
    Open([&](HWND dialog) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            host.Record().sliderValue[0] = 40;
            SetDlgItemInt(dialog, kLabel, 40, FALSE);
            WPARAM wParam = MAKEWPARAM(c.id, 0);
            LPARAM lParam = MAKELPARAM(uint16_t(c.position), c.code);
            if (c.answer == FALSE) EXPECT_EQ(procedure(dialog, SliderMessage(), wParam, lParam), FALSE);
            else SendMessageA(dialog, SliderMessage(), wParam, lParam);
            EXPECT_EQ(ItemText(dialog, kLabel), c.label);
            EXPECT_EQ(host.Record().sliderValue[0], c.value);
        }
        ClickButton(dialog, IDCANCEL);
    });
}

// The preview: the host is asked once for the filter area subsampled by the
// smallest factor that fits the inset frame; every drawing hands it the
// module's own output over that sample, centred in the frame.
TEST_F(Editor, ThePreviewShowsTheModulesOutputOverTheSubsampledAreaCentredInTheFrame) {
    host.SetFormulas("255 - r", "(g + x) % 256", "b / 2 + y", "a");
    for (int k = 0; k < 8; ++k) host.Record().sliderValue[k] = 10 * k;
    RECT frame{};
    POINT origin{0, 0};
    Open([&](HWND dialog) {
        GetWindowRect(GetDlgItem(dialog, kFrame), &frame);
        ClientToScreen(dialog, &origin);
        ClickButton(dialog, IDCANCEL);
    });
    const ModuleSession& s = host.session;
    const CallbackEvent* advance = AdvanceEvent(s);
    ASSERT_NE(advance, nullptr);
    EXPECT_EQ(advance->first, LongToFixed(1)) << "64 x 48 fits the frame unscaled";
    ASSERT_GT(host.Draws(), 0);
    const ShownPixels& shown = s.shown;
    EXPECT_EQ(shown.desc.layoutVersion, 1);
    EXPECT_EQ(shown.desc.areaTop, 0);
    EXPECT_EQ(shown.desc.areaLeft, 0);
    EXPECT_EQ(shown.desc.areaBottom, 48);
    EXPECT_EQ(shown.desc.areaRight, 64);
    EXPECT_EQ(shown.desc.rowStride, s.output.stride);
    EXPECT_EQ(shown.desc.pixelStride, 3);
    EXPECT_EQ(shown.desc.planeStride, 1);
    EXPECT_EQ(shown.desc.mask, nullptr) << "no mask for three planes";
    // Centred: the image's middle is the frame's middle, in client coordinates.
    const CallbackEvent* last = nullptr;
    for (const CallbackEvent& e : s.events)
        if (e.kind == CallShowPixels) last = &e;
    EXPECT_LE(std::abs(2 * last->second + 64 - (frame.left + frame.right - 2 * origin.x)), 1);
    EXPECT_LE(std::abs(2 * last->first + 48 - (frame.top + frame.bottom - 2 * origin.y)), 1);
    // The reference evaluator over the same input gives the same bytes.
    FilterState model{};
    reference::BuildTrigTables(&model);
    reference::PrepareForRun(&model, host.Record().sliderValue);
    reference::TemplateLengths lengths = reference::DocumentedTemplateLengths();
    reference::Program programs[4];
    for (int k = 0; k < 4; ++k)
        reference::CompileText(host.Record().formula[k], 0, int32_t(std::strlen(host.Record().formula[k])), lengths,
                               kCodeBufferSize, &programs[k]);
    std::vector<uint8_t> expected(64 * 48 * 3);
    reference::ImageView view{s.input.bytes.data(), 64, 48, 3, s.input.stride};
    reference::RunImage(programs, &model, view, expected.data(), 64 * 3);
    EXPECT_EQ(shown.pixels, expected);
}

// The factor and scaled areas for filter areas measured in inset frames: the
// frame's size in pixels depends on the dialog font.
TEST_F(Editor, PreviewFactorsAndScaledAreas) {
    RECT frame{};
    Open([&](HWND dialog) {
        GetWindowRect(GetDlgItem(dialog, kFrame), &frame);
        ClickButton(dialog, IDCANCEL);
    });
    const int32_t p = frame.right - frame.left - 2;  // the inset frame
    const int32_t q = frame.bottom - frame.top - 2;
    ASSERT_GT(q, 50);
    ASSERT_GT(p, 50);
    struct Case {
        const char* name;
        int32_t width, height;
        HostRect filterArea;
        bool mask;
        int32_t factor;
        HostRect scaled;
    };
    auto r = [](int32_t top, int32_t left, int32_t bottom, int32_t right) {
        return HostRect{int16_t(top), int16_t(left), int16_t(bottom), int16_t(right)};
    };
    const Case cases[] = {
        {"exactly the frame: factor 1", p, q, r(0, 0, q, p), false, 1, r(0, 0, q, p)},
        {"a pixel wider: factor 2", p + 1, 10, r(0, 0, 10, p + 1), false, 2, r(0, 0, 5, (p + 1) / 2)},
        {"a pixel taller: factor 2", 10, q + 1, r(0, 0, q + 1, 10), false, 2, r(0, 0, (q + 1) / 2, 5)},
        {"wide: the width decides", 5 * p + 1, q, r(0, 0, q, 5 * p + 1), false, 6, r(0, 0, q / 6, (5 * p + 1) / 6)},
        {"tall: the height decides", p, 2 * q + 1, r(0, 0, 2 * q + 1, p), false, 3, r(0, 0, (2 * q + 1) / 3, p / 3)},
        {"left 1 with factor 2 scales to 0", 2 * p, q, r(0, 1, q, 2 * p), false, 2, r(0, 0, q / 2, p)},
        {"a mask that is not floating", 2 * p, q, r(0, 1, q, 2 * p), true, 2, r(0, 0, q / 2, p)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.session.events.clear();
        host.Prepare(c.width, c.height, 3);
        host.session.block.filterArea = c.filterArea;
        host.session.block.hasMask = c.mask;
        host.session.block.maskArea = HostRect{1, 2, 3, 4};
        host.session.block.maskEdgeMode = 5;
        HostRect in{}, out{};
        Open([&](HWND dialog) {
            in = host.session.block.inArea;
            out = host.session.block.outArea;
            ClickButton(dialog, IDCANCEL);
        });
        const CallbackEvent* advance = AdvanceEvent(host.session);
        ASSERT_NE(advance, nullptr);
        EXPECT_EQ(advance->first, LongToFixed(c.factor));
        EXPECT_EQ(advance->second, LongToFixed(c.mask ? c.factor : 1)) << "the mask's rate only with a mask";
        EXPECT_EQ(host.session.block.inSampleRate, LongToFixed(1)) << "back to 1 afterwards";
        EXPECT_EQ(host.session.block.maskSampleRate, LongToFixed(1));
        EXPECT_EQ(host.session.block.inEdgeMode, -3);
        EXPECT_EQ(host.session.block.outEdgeMode, -3);
        EXPECT_EQ(host.session.block.maskEdgeMode, 5) << "a mask that is not floating keeps its edge mode";
        EXPECT_EQ(host.session.block.maskArea.right, 4) << "and its area";
        for (const HostRect* got : {&in, &out}) {
            EXPECT_EQ(got->top, c.scaled.top);
            EXPECT_EQ(got->left, c.scaled.left);
            EXPECT_EQ(got->bottom, c.scaled.bottom);
            EXPECT_EQ(got->right, c.scaled.right);
        }
    }
}

// The close button of the caption, as drawn on the screen: Wine draws its
// symbol with the Marlett font, and without that font the letter "r" shows
// in its place. The symbol is a cross: its dark pixels mirror left to right
// and top to bottom, as no letter's do.
TEST_F(Editor, TheCaptionsCloseButtonShowsItsSymbol) {
    RECT button{};
    std::vector<uint8_t> rgb;
    bool captured = false;
    Open([&](HWND dialog) {
        Sleep(500);  // painted
        RECT window;
        GetWindowRect(dialog, &window);
        POINT origin{0, 0};
        ClientToScreen(dialog, &origin);
        int frame = origin.x - window.left;
        button = {window.right - frame - GetSystemMetrics(SM_CXSIZE), window.top + frame, window.right - frame,
                  window.top + frame + GetSystemMetrics(SM_CYSIZE) - 2};
        captured = CaptureScreen(button, &rgb);
        ClickButton(dialog, IDCANCEL);
    });
    ASSERT_TRUE(captured) << "the screen could not be read";
    const int width = button.right - button.left, height = button.bottom - button.top;
    auto dark = [&](int x, int y) {
        const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
        return std::max({p[0], p[1], p[2]}) < 128;
    };
    // The glyph inside the button's raised edges.
    const int inset = 3;
    int left = width, right = -1, top = height, bottom = -1, count = 0;
    for (int y = inset; y < height - inset; ++y)
        for (int x = inset; x < width - inset; ++x)
            if (dark(x, y)) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
                ++count;
            }
    std::string picture;
    for (int y = 0; y < height; ++y, picture += '\n')
        for (int x = 0; x < width; ++x) picture += dark(x, y) ? '#' : '.';
    ASSERT_GE(count, 8) << "no symbol in the close button\n" << picture;
    int mirroredAcross = 0, mirroredDown = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            if (!dark(x, y)) continue;
            mirroredAcross += dark(left + right - x, y);
            mirroredDown += dark(x, top + bottom - y);
        }
    EXPECT_GE(mirroredAcross * 10, count * 9) << picture;
    EXPECT_GE(mirroredDown * 10, count * 9) << picture;
    EXPECT_LE(std::abs((right - left) - (bottom - top)), 2) << "a cross as wide as it is high\n" << picture;
}

// A click on the preview shows the image at full size around the clicked
// point: the host delivers the filter area unscaled as input and the crop
// the frame holds as output, and the preview's pixels are those the full run
// gives at that place. A second click brings back the whole image.
TEST_F(Editor, AClickSwitchesThePreviewToFullSizeAroundThePointAndBack) {
    const int32_t width = 600, height = 400;
    struct Case {
        const char* name;
        double across, down;  // where in the scaled image the click lands
    } cases[] = {{"inside", 0.6, 0.45}, {"at the top left corner: the crop stays in the image", 0.0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.session.events.clear();
        host.Prepare(width, height, 3);
        // Ripples finer than the scaled preview can show; the place in the
        // image and its size; neighbours of each pixel.
        host.SetFormulas("src(x + sin(y*16)/64, y, z)", "(x * 255 / X + y * 255 / Y + g) / 2",
                         "cnv(1, 2, 1, 2, 4, 2, 1, 2, 1, 16)", "a");
        HostRect full{}, back{}, scaled{};
        RECT frame{};
        ShownPixels shown;
        POINT image{};
        bool switched = false, returned = false;
        int16_t result = Open([&](HWND dialog) {
            ASSERT_TRUE(WaitFor([&] { return host.Draws() > 0; }, 3000));
            scaled = host.session.block.outArea;
            const int32_t factor = std::max(1, (width + RectWidth(&scaled) - 1) / RectWidth(&scaled));
            GetWindowRect(GetDlgItem(dialog, kFrame), &frame);
            // The scaled image is centred in the frame.
            POINT topLeft{(frame.left + frame.right - RectWidth(&scaled)) / 2,
                          (frame.top + frame.bottom - RectHeight(&scaled)) / 2};
            POINT click{topLeft.x + LONG((RectWidth(&scaled) - 1) * c.across),
                        topLeft.y + LONG((RectHeight(&scaled) - 1) * c.down)};
            image = {(click.x - topLeft.x) * factor + factor / 2, (click.y - topLeft.y) * factor + factor / 2};
            long before = host.Draws();
            ASSERT_TRUE(ClickAt(click));
            switched = WaitFor([&] {
                return host.Draws() > before && RectWidth(&host.session.block.outArea) != RectWidth(&scaled);
            }, 3000);
            Sleep(300);  // the drawing after the switch is done
            full = host.session.block.outArea;
            shown = host.session.shown;
            before = host.Draws();
            ASSERT_TRUE(ClickAt(click));
            returned = WaitFor([&] {
                return host.Draws() > before && RectWidth(&host.session.block.outArea) == RectWidth(&scaled);
            }, 3000);
            back = host.session.block.outArea;
            ClickButton(dialog, IDOK);
        });
        ASSERT_EQ(result, 0);
        EXPECT_TRUE(switched) << "the click switched the preview";
        EXPECT_TRUE(returned) << "the second click brought the whole image back";
        EXPECT_EQ(back.top, scaled.top);
        EXPECT_EQ(back.left, scaled.left);
        EXPECT_EQ(back.bottom, scaled.bottom);
        EXPECT_EQ(back.right, scaled.right);
        // The host was asked for the sample, then at full size, then for the sample again.
        std::vector<int32_t> rates;
        for (const CallbackEvent& e : host.session.events)
            if (e.kind == CallAdvanceState) rates.push_back(e.first);
        ASSERT_EQ(rates.size(), 3u);
        EXPECT_GT(rates[0], LongToFixed(1)) << "600 x 400 is scaled to fit";
        EXPECT_EQ(rates[1], LongToFixed(1));
        EXPECT_EQ(rates[2], rates[0]);
        // The crop: the inset frame's size, around the clicked point, inside the image.
        EXPECT_EQ(RectWidth(&full), std::min<int32_t>(frame.right - frame.left - 2, width));
        EXPECT_EQ(RectHeight(&full), std::min<int32_t>(frame.bottom - frame.top - 2, height));
        EXPECT_GE(full.left, 0);
        EXPECT_GE(full.top, 0);
        EXPECT_LE(full.right, width);
        EXPECT_LE(full.bottom, height);
        EXPECT_TRUE(image.x >= full.left && image.x < full.right && image.y >= full.top && image.y < full.bottom)
            << "the clicked point " << image.x << ", " << image.y << " is shown";
        // Centred on it where the image leaves room.
        if (full.left > 0 && full.right < width) {
            EXPECT_LE(std::abs(2 * image.x - full.left - full.right), 6);
        }
        if (full.top > 0 && full.bottom < height) {
            EXPECT_LE(std::abs(2 * image.y - full.top - full.bottom), 6);
        }
        EXPECT_EQ(shown.desc.areaTop, full.top);
        EXPECT_EQ(shown.desc.areaLeft, full.left);
        EXPECT_EQ(shown.desc.areaBottom, full.bottom);
        EXPECT_EQ(shown.desc.areaRight, full.right);
        // What the preview showed is the full run's output at that place.
        EXPECT_EQ(CallSelector(&host.session, SelContinue), 0);
        const HostImage& output = host.session.image;
        std::vector<uint8_t> expected;
        for (int32_t y = full.top; y < full.bottom; ++y)
            for (int32_t x = full.left; x < full.right; ++x)
                for (int32_t p = 0; p < 3; ++p) expected.push_back(ImageByte(output, x, y, p));
        ASSERT_EQ(shown.pixels.size(), expected.size());
        EXPECT_TRUE(shown.pixels == expected) << "the preview at full size differs from the full run";
    }
}

HWND keyTarget = nullptr;
uint32_t keyTargetMessage = 0;

// Runs on the dialog's thread just before the dialog gets a sent message:
// queues a keystroke for keyTarget ahead of the slider message's preview.
LRESULT CALLBACK PostKeyBeforeMessage(int code, WPARAM wParam, LPARAM lParam) {
    auto* sent = reinterpret_cast<CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && sent->message == keyTargetMessage && keyTarget) {
        PostMessageA(keyTarget, WM_CHAR, 'q', 1);
        keyTarget = nullptr;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// A keystroke waiting while the preview runs stops it: nothing is handed to
// the host, and the keystroke stays queued for the edit control.
TEST_F(Editor, AKeystrokeWaitingStopsThePreviewRunAndStaysQueued) {
    uint32_t message = SliderMessage();
    keyTargetMessage = message;
    HHOOK installed = SetWindowsHookExA(WH_CALLWNDPROC, PostKeyBeforeMessage, nullptr, GetCurrentThreadId());
    ASSERT_NE(installed, nullptr);
    int32_t before = 0, afterStopped = 0, afterKey = 0;
    std::string text;
    Open([&](HWND dialog) {
        Sleep(300);
        before = host.Draws();
        SendDlgItemMessageA(dialog, kEdit, EM_SETSEL, 0, 0);
        keyTarget = GetDlgItem(dialog, kEdit);
        SendMessageA(dialog, message, MAKEWPARAM(kSlider, 0), MAKELPARAM(50, 0x7FFE));
        afterStopped = host.Draws();
        WaitFor([&] { return ItemText(dialog, kEdit) == "qr"; }, 2000);
        text = ItemText(dialog, kEdit);
        WaitFor([&] { return host.Draws() > afterStopped; }, 2000);  // the tick after the edit
        afterKey = host.Draws();
        ClickButton(dialog, IDCANCEL);
    });
    UnhookWindowsHookEx(installed);
    EXPECT_EQ(afterStopped, before) << "the stopped run handed nothing to the host";
    EXPECT_EQ(text, "qr") << "the keystroke stayed in the queue";
    EXPECT_GT(afterKey, afterStopped);
    EXPECT_EQ(host.Record().sliderValue[0], 50) << "the values were taken all the same";
}

// The host cannot sample: message 2004 over the opening dialog, the dialog
// ends and the start cancels.
TEST_F(Editor, AHostThatCannotSampleGetsMessage2004AndTheStartCancels) {
    host.session.advanceAnswer = -1;
    std::string text, caption;
    int16_t result = host.Start([&](HWND box) {
        char buffer[512] = {};
        GetWindowTextA(box, buffer, sizeof buffer);
        caption = buffer;
        HWND child = nullptr;
        while ((child = FindWindowExA(box, child, "Static", nullptr)))
            if (GetWindowTextA(child, buffer, sizeof buffer) > 10) text = buffer;
        FocusWindow(box);
        PressKeys("Return");
    });
    EXPECT_EQ(caption, "Editor Under Test");
    EXPECT_EQ(text, "An error occured while attempting to create a sample for this image. This operation cannot be "
                    "completed.");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(host.State().dialogWindow, nullptr);
}

// A host without a main window: the editor opens without an owner and works.
TEST_F(Editor, AHostWithoutAWindowStillGetsTheEditor) {
    struct Case { const char* name; bool noReference; } cases[] = {
        {"the reference leads to no window", false}, {"no reference at all", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallSelector(&host.session, SelParameters);
        host.session.hostWindow = nullptr;
        if (c.noReference) host.session.block.hostWindowRef = nullptr;
        HWND owner = reinterpret_cast<HWND>(1);
        std::string shown;
        int16_t result = Open([&](HWND dialog) {
            owner = GetWindow(dialog, GW_OWNER);
            ASSERT_TRUE(RetypeFormula(dialog, 0, "r / 2"));
            WaitFor([&] { return std::string(host.Record().formula[0]) == "r / 2"; }, 2000);
            ClickButton(dialog, IDOK);
        });
        EXPECT_EQ(owner, nullptr);
        EXPECT_EQ(result, 0);
        EXPECT_STREQ(host.Record().formula[0], "r / 2");
    }
}

// A copy of the module beside it whose formula tables cannot be found: the
// FUNC resource's type renamed in the resource directory.
std::string ModuleWithoutTables() {
    std::string from = DefaultModulePath(), to = from.substr(0, from.size() - 4) + "-no-tables.qfl";
    FILE* in = std::fopen(from.c_str(), "rb");
    if (!in) return "";
    std::vector<char> bytes;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(in);
    const char name[] = {4, 0, 'F', 0, 'U', 0, 'N', 0, 'C', 0};
    auto at = std::search(bytes.begin(), bytes.end(), name, name + sizeof name);
    if (at == bytes.end()) return "";
    at[8] = 'X';
    FILE* out = std::fopen(to.c_str(), "wb");
    if (!out) return "";
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    return to;
}

// Without its tables the compiler fails every formula over its whole text:
// every mark shows at the first recompilation, and OK selects all of R.
TEST(EditorWithoutTables, EveryFormulaFailsAndOkSelectsTheWholeRFormula) {
    std::string path = ModuleWithoutTables();
    ASSERT_FALSE(path.empty());
    {
        DialogHost host(path.c_str());
        ASSERT_TRUE(host.Loaded());
        host.Prepare(64, 48, 4);
        host.SetFormulas("r + 1", "g", "255 - b", "a");
        bool marks[4] = {}, stillOpen = false;
        int focus = 0;
        std::pair<int32_t, int32_t> selection;
        int16_t result = host.Start([&](HWND dialog) {
            FocusWindow(dialog);
            ClickButton(dialog, IDOK);
            stillOpen = WaitFor([&] { return ItemVisible(dialog, kMark + 3); }, 2000) && IsWindow(dialog);
            for (int i = 0; i < 4; ++i) marks[i] = ItemVisible(dialog, kMark + i);
            focus = FocusedId(dialog);
            selection = Selection(dialog, kEdit);
            ClickButton(dialog, IDCANCEL);
        });
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(stillOpen);
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(marks[i]) << "mark " << i;
            EXPECT_NE(host.State().formulaError[i], 0);
            EXPECT_EQ(host.State().codeLength[i], kCodeBufferSize) << "formula " << i;
        }
        EXPECT_EQ(focus, kEdit);
        EXPECT_EQ(selection, std::make_pair(0, 5));
        EXPECT_FALSE(host.leftOpen);
    }
    DeleteFileA(path.c_str());
}

// The editor's template follows the screen: compact up to 600 pixels high.
// Run on a display of the height the template test names.
TEST(EditorTemplate, FollowsTheScreenHeight) {
    const char* expected = std::getenv("CORVELLA_EXPECT_TEMPLATE");
    int height = GetSystemMetrics(SM_CYSCREEN);
    int want = expected ? std::atoi(expected) : 101;
    if (!expected) {
        ASSERT_GT(height, 700) << "the test display is tall";
    }
    DialogHost host;
    ASSERT_TRUE(host.Loaded());
    host.Prepare(64, 48, 3);
    RECT ok{};
    POINT origin{0, 0};
    RECT units{295, want == 101 ? 300 : 257, 0, 0};
    host.Start([&](HWND dialog) {
        GetWindowRect(GetDlgItem(dialog, IDOK), &ok);
        ClientToScreen(dialog, &origin);
        MapDialogRect(dialog, &units);
        PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_TRUE(host.dialogOpened) << "screen height " << height;
    EXPECT_EQ(ok.left - origin.x, units.left) << "screen height " << height;
    EXPECT_EQ(ok.top - origin.y, units.top) << "screen height " << height << ", template " << want;
}

}  // namespace
