// The formula editor: its runner, initialisation, dialog procedure, and the
// check and Make procedures behind OK and Make.
#include "ui/editor_dialog.h"

#include <cstring>

#include "compiler/compiler.h"
#include "ui/make_filter.h"
#include "platform/messages.h"
#include "platform/module_globals.h"
#include "hostkit/hostkit.h"
#include "resources/resource_ids.h"
#include "ui/build_dialog.h"
#include "ui/dialog_fields.h"
#include "ui/dialog_look.h"
#include "ui/preview.h"
#include "ui/settings_commands.h"

// Runs the formula editor as a modal dialog on the working record. InitEditorDialog samples the
// preview, fills the controls and compiles; after that an edit only sets formulasDirty, and the
// timer takes the texts, compiles them and redraws. OK and Make do the same at once through
// CheckFormulas and go on only when every formula compiled. Since texts and slider values go
// straight into the working record, Cancel does not undo what was already taken.
HICON errorIcon = nullptr;

namespace {

constexpr UINT_PTR kRecompileTimer = 1;
constexpr UINT kRecompileMs = 250;
constexpr int kCompactScreenHeight = 600;
constexpr int kErrorMarkSize = 16;

// The positions belong to the text last compiled; typing since then can shift the selection away
// from the error.
void SelectError(HWND window, int formula) {
    SendDlgItemMessageA(window, IDC_FORMULA_FIRST + formula, EM_SETSEL, WPARAM(currentState->errorStart[formula]),
                        LPARAM(currentState->errorEnd[formula]));
    SetFocus(GetDlgItem(window, IDC_FORMULA_FIRST + formula));
}

// OK and Make: compiles what the edit controls hold; true when every formula
// compiled. The first failing one has its error selected, the focus and a beep.
bool CheckFormulas(HWND window) {
    // The order matters: the texts must be in the record before compiling, and the marks show the
    // errors that compiling leaves.
    TakeFormulaTexts(window);
    CompileAll();
    ShowErrorMarks(window);
    for (int i = 0; i < kFormulaCount; ++i) {
        if (currentState->formulaError[i] == 0) continue;
        SelectError(window, i);
        MessageBeep(0);
        return false;
    }
    return true;
}

// A copy of the working record for the Build dialog, which completes it for
// the filter maker; the dialog stays open whatever happens.
void MakeFilterFromDialog() {
    auto* build = static_cast<ParmRecord*>(NewPtr(kParmRecordSize));
    currentState->buildParamsRef = build;
    if (!build) {
        ReportError(IDS_NO_MEMORY);
        return;
    }
    std::memcpy(build, currentParams, sizeof *build);
    // buildParamsRef has to stay valid through both calls, so the copy is released only after
    // MakeFilter.
    if (RunBuildDialog()) MakeFilter();
    DisposPtr(build);
    currentState->buildParamsRef = nullptr;
}

void Command(HWND window, WPARAM wParam) {
    int id = LOWORD(wParam);
    switch (id) {
    case IDOK:
        if (CheckFormulas(window)) EndDialog(window, IDOK);
        return;
    case IDCANCEL:
        EndDialog(window, IDCANCEL);  // the edits stay in the working record
        return;
    case IDC_LOAD:
        LoadSettings(window);
        return;
    case IDC_SAVE:
        SaveSettings(window);
        return;
    case IDC_MAKE:
        if (CheckFormulas(window)) MakeFilterFromDialog();
        return;
    default:
        break;
    }
    if (id >= IDC_FORMULA_FIRST && id < IDC_FORMULA_FIRST + kFormulaCount) {
        // Only a flag, so a burst of keys is compiled together at the next timer tick.
        if (HIWORD(wParam) == EN_CHANGE) currentState->formulasDirty = 1;
        // A mended A formula's row hides once the focus leaves it.
        if (HIWORD(wParam) == EN_KILLFOCUS && id == IDC_FORMULA_FIRST + 3) FollowAFormula(window);
    } else if (id >= IDC_MARK_FIRST && id < IDC_MARK_FIRST + kFormulaCount) {
        // A command from mark i leads to the error in formula i; nothing happens if that formula
        // compiles by now.
        int formula = id - IDC_MARK_FIRST;
        if (currentState->formulaError[formula] != 0) SelectError(window, formula);
    }
}

void DrawErrorMark(const DRAWITEMSTRUCT* item) {
    // Focus and selection changes need no drawing, as the mark looks the same in each state.
    if (item->itemAction == ODA_DRAWENTIRE) DrawIcon(item->hDC, 0, 0, errorIcon);
}

}  // namespace

int EditorTemplateFor(int screenHeight) {
    // A height of exactly 600 still gets the compact template, 601 the tall one.
    return screenHeight <= kCompactScreenHeight ? IDD_EDITOR_COMPACT : IDD_EDITOR_TALL;
}

int32_t RunEditorDialog() {
    // Before the dialog, whose slider controls need their class and whose procedure compares with
    // sliderMessage. A failure gives 0, the same as a cancel.
    if (RegisterSlider(moduleInstance, &sliderMessage) == 0) return 0;
    errorIcon = LoadIconA(static_cast<HINSTANCE>(moduleInstance), MAKEINTRESOURCEA(IDI_ERROR_MARK));
    int id = EditorTemplateFor(GetSystemMetrics(SM_CYSCREEN));
    INT_PTR result = RunModalDialog(id, HostMainWindow(), CorvellaDlgProc);
    // Only after the modal loop: a window class cannot be unregistered while windows of it exist.
    UnRegisterSlider(moduleInstance);
    return result == IDOK ? 1 : 0;
}

int32_t InitEditorDialog(HWND window) {
    SetCaptionText(window, currentParams->title, sizeof currentParams->title);
    // The ranges come before PutSliderValues, so that positions are set within 0 to 255.
    for (int k = 0; k < kSliderCount; ++k) SetSliderRange(GetDlgItem(window, IDC_SLIDER_FIRST + k), 0, 255);
    // Without a sample the controls stay unfilled and no timer starts; the 0 makes WM_INITDIALOG
    // cancel the dialog.
    if (SamplePreview(window) != 0) return 0;
    PutFormulaTexts(window);
    PutSliderValues(window);
    CompileAll();
    // Hides the row even if the A formula failed just now; the next ShowErrorMarks brings it back
    // in that case.
    if (currentBlock->planeCount < 4) ShowARow(window, false);
    SetTimer(window, kRecompileTimer, kRecompileMs, nullptr);
    CenterWindow(window, kCenterBoth);
    return 1;
}

extern "C" INT_PTR CALLBACK CorvellaDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // A number known only at run time cannot be a case label, so it is compared before the switch.
    if (message == sliderMessage) return SliderMessage(window, wParam, lParam);
    switch (message) {
    case WM_INITDIALOG:
        currentState->dialogWindow = window;
        if (InitEditorDialog(window) == 0) EndDialog(window, IDCANCEL);
        return FALSE;  // the focus stays where PutFormulaTexts put it
    case WM_DESTROY:
        currentState->dialogWindow = nullptr;
        KillTimer(window, kRecompileTimer);
        return FALSE;
    case WM_PAINT:
        DrawPreview(window);
        // FALSE leaves the default handling to validate the window; otherwise WM_PAINT would keep
        // coming.
        return FALSE;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:  // a quick second click is a click too
        // The casts keep coordinates signed: 0xFFFF is -1, not 65535.
        return PreviewClicked(window, POINT{int16_t(LOWORD(lParam)), int16_t(HIWORD(lParam))}) ? TRUE : FALSE;
    case WM_DRAWITEM:
        DrawErrorMark(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return FALSE;
    case WM_MEASUREITEM: {
        auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        item->itemWidth = kErrorMarkSize;
        item->itemHeight = kErrorMarkSize;
        return FALSE;
    }
    case WM_COMMAND:
        Command(window, wParam);
        return TRUE;
    case WM_TIMER:
        if (currentState->formulasDirty != 0) {
            TakeFormulaTexts(window);
            CompileAll();
            ShowErrorMarks(window);
        }
        return FALSE;
    case WM_ERASEBKGND:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
        return DialogLookMessage(window, message, wParam);
    default:
        return FALSE;
    }
}
