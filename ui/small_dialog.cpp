// The standalone filter dialog: runner, initialisation, dialog procedure.
#include "ui/small_dialog.h"

#include "compiler/compiler.h"
#include "platform/module_globals.h"
#include "hostkit/hostkit.h"
#include "resources/resource_ids.h"
#include "ui/dialog_fields.h"
#include "ui/dialog_look.h"
#include "ui/preview.h"

namespace {

void ShowItem(HWND window, int id, int show) { ShowWindow(GetDlgItem(window, id), show); }

// Slider k with its value label.
void ShowSlider(HWND window, int k, int show) {
    ShowItem(window, IDC_SLIDER_FIRST + k, show);
    ShowItem(window, IDC_VALUE_FIRST + k, show);
}

}  // namespace

int32_t RunSmallDialog() {
    // Compiled before the early return, so a filter without a dialog has its formulas ready too.
    CompileAll();
    if (currentParams->hasDialog == 0) return 1;
    // The template's sliders need their window class before the dialog is created; the call also
    // supplies the message number that SmallDlgProc compares.
    if (RegisterSlider(moduleInstance, &sliderMessage) == 0) return 0;
    INT_PTR result = RunModalDialog(IDD_SMALL, HostMainWindow(), SmallDlgProc);
    UnRegisterSlider(moduleInstance);
    // A dialog that could not be created counts as Cancel, like any result but IDOK.
    return result == IDOK ? 1 : 0;
}

int32_t InitSmallDialog(HWND window) {
    const ParmRecord* record = currentParams;
    CompileAll();
    SetCaptionText(window, record->title, sizeof record->title);
    for (int k = 0; k < kSliderCount; ++k) SetSliderRange(GetDlgItem(window, IDC_SLIDER_FIRST + k), 0, 255);
    if (SamplePreview(window) != 0) return 0;
    PutSliderValues(window);  // hidden sliders keep their stored values too
    // All sliders are hidden first and the loops below only show them, because one may belong to
    // an enabled map and be a disabled control at once. Map 1 shows sliders 2 and 3 even with
    // controlEnabled[2] at 0; hiding slider 2 there would undo it.
    for (int k = 0; k < kSliderCount; ++k) ShowSlider(window, k, SW_HIDE);
    for (int i = 0; i < kMapCount; ++i) {
        int label = IDC_MAP_LABEL_FIRST + i;
        if (record->mapEnabled[i] == 0) {
            ShowItem(window, label, SW_HIDE);
            continue;
        }
        SetFieldText(window, label, record->mapLabel[i], sizeof record->mapLabel[i]);
        ShowSlider(window, 2 * i, SW_SHOW);
        ShowSlider(window, 2 * i + 1, SW_SHOW);
    }
    for (int j = 0; j < kSliderCount; ++j) {
        int label = IDC_CONTROL_LABEL_FIRST + j;
        if (record->controlEnabled[j] == 0) {
            ShowItem(window, label, SW_HIDE);
            continue;
        }
        SetFieldText(window, label, record->controlLabel[j], sizeof record->controlLabel[j]);
        ShowSlider(window, j, SW_SHOW);
    }
    CenterWindow(window, kCenterBoth);
    return 1;
}

extern "C" INT_PTR CALLBACK SmallDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == sliderMessage) return SliderMessage(window, wParam, lParam);
    switch (message) {
    case WM_INITDIALOG:
        currentState->dialogWindow = window;
        if (InitSmallDialog(window) == 0) EndDialog(window, IDCANCEL);
        return FALSE;
    case WM_DESTROY:
        currentState->dialogWindow = nullptr;
        return FALSE;
    case WM_PAINT:
        // DrawPreview paints through GetDC, which leaves the update region as it is. FALSE passes
        // the message on to the dialog's default handling, which validates the region; otherwise
        // WM_PAINT would keep coming.
        DrawPreview(window);
        return FALSE;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:  // a quick second click is a click too
        // The casts restore the sign that LOWORD and HIWORD drop, as client coordinates can be
        // negative.
        return PreviewClicked(window, POINT{int16_t(LOWORD(lParam)), int16_t(HIWORD(lParam))}) ? TRUE : FALSE;
    case WM_COMMAND:
        // The button's id becomes the result that RunSmallDialog checks.
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(window, LOWORD(wParam));
        return TRUE;
    case WM_ERASEBKGND:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
        return DialogLookMessage(window, message, wParam);
    default:
        return FALSE;
    }
}
