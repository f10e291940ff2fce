// The record's formulas and slider values in the slider dialogs' controls.
#include "ui/dialog_fields.h"

#include <cstring>
#include <initializer_list>

#include "platform/module_globals.h"
#include "hostkit/hostkit.h"
#include "resources/resource_ids.h"
#include "ui/preview.h"

// Moves formulas and slider values between the working record and a dialog's controls, and shows
// which formulas failed. For the sliders the value label is the go-between: SliderChanged writes a
// reported position into the label, and when the change ends TakeSliderValues reads the labels,
// not the sliders. The preview is redrawn after that, from values already in the record.
// sliderMessage stays 0 until the slider class is registered.
uint32_t sliderMessage = 0;

namespace {

constexpr int kRecordTextMax = kFormulaFieldSize;  // the largest text field of the record

// A NUL-terminated copy of a record field of size bytes.
const char* FieldCopy(const char* field, size_t size, char (&copy)[kRecordTextMax]) {
    // The scan is bounded by the field and by the copy, since the field's zero may be missing. A
    // full-size formula field without one gives kFormulaFieldSize, which the next line cuts by one
    // to make room for the zero.
    size_t length = strnlen(field, size < sizeof copy ? size : sizeof copy);
    if (length >= sizeof copy) length = sizeof copy - 1;
    std::memcpy(copy, field, length);
    copy[length] = 0;
    return copy;
}

}  // namespace

bool IsSliderNotification(WPARAM wParam) {
    return LOWORD(wParam) >= IDC_SLIDER_FIRST && LOWORD(wParam) <= IDC_SLIDER_LAST;
}

void SetFieldText(HWND window, int id, const char* field, size_t size) {
    char copy[kRecordTextMax];
    SetDlgItemTextA(window, id, FieldCopy(field, size, copy));
}

void SetCaptionText(HWND window, const char* field, size_t size) {
    char copy[kRecordTextMax];
    SetWindowTextA(window, FieldCopy(field, size, copy));
}

void PutFormulaTexts(HWND window) {
    for (int i = 0; i < kFormulaCount; ++i)
        SetFieldText(window, IDC_FORMULA_FIRST + i, currentParams->formula[i], kFormulaFieldSize);
    SendDlgItemMessageA(window, IDC_FORMULA_FIRST, EM_SETSEL, 0, -1);
    SetFocus(GetDlgItem(window, IDC_FORMULA_FIRST));
}

void TakeFormulaTexts(HWND window) {
    for (int i = 0; i < kFormulaCount; ++i)
        GetDlgItemTextA(window, IDC_FORMULA_FIRST + i, currentParams->formula[i], kFormulaFieldSize);
}

void PutSliderValues(HWND window) {
    for (int k = 0; k < kSliderCount; ++k) {
        int32_t value = currentParams->sliderValue[k];
        SetSliderPos(GetDlgItem(window, IDC_SLIDER_FIRST + k), value, 1);
        // Shown as unsigned, so -1 would appear as 4294967295.
        SetDlgItemInt(window, IDC_VALUE_FIRST + k, UINT(value), FALSE);
    }
}

// The record's values stay in 0..255, whatever a slider reported: a label
// showing a position outside the range gives its nearest end.
void TakeSliderValues(HWND window) {
    for (int k = 0; k < kSliderCount; ++k) {
        BOOL translated = FALSE;
        // The cast undoes the unsigned display: a position of -3 was shown as 4294967293, comes
        // back as -3 and is stored as 0. A label of 300 is stored as 255.
        int32_t value = int32_t(GetDlgItemInt(window, IDC_VALUE_FIRST + k, &translated, FALSE));
        if (!translated) value = 0;
        currentParams->sliderValue[k] = value < 0 ? 0 : value > 255 ? 255 : value;
    }
}

void ShowARow(HWND window, bool show) {
    for (int id : {IDC_FORMULA_FIRST + 3, IDC_MARK_FIRST + 3, IDC_LABEL_A})
        ShowWindow(GetDlgItem(window, id), show ? SW_SHOW : SW_HIDE);
}

void FollowAFormula(HWND window) {
    if (!currentBlock || currentBlock->planeCount >= 4 || !GetDlgItem(window, IDC_LABEL_A)) return;
    HWND field = GetDlgItem(window, IDC_FORMULA_FIRST + 3);
    if (currentState->formulaError[3] != 0) ShowARow(window, true);
    else if (GetFocus() != field) ShowARow(window, false);
}

void ShowErrorMarks(HWND window) {
    for (int i = 0; i < kFormulaCount; ++i)
        ShowWindow(GetDlgItem(window, IDC_MARK_FIRST + i), currentState->formulaError[i] != 0 ? SW_SHOW : SW_HIDE);
    // After the loop, which may have shown or hidden the A mark on its own: the decision about the
    // whole A row has the last word.
    FollowAFormula(window);
    DrawPreview(window);
}

void SliderChanged(HWND window, WPARAM wParam, LPARAM lParam) {
    // Slider and label ids run in parallel, 8 apart: slider 1009 leads to label 1017.
    int label = uint16_t(LOWORD(wParam) + (IDC_VALUE_FIRST - IDC_SLIDER_FIRST));
    // The low word is signed: 0xFFFF is position -1.
    int16_t position = int16_t(LOWORD(lParam));
    SetDlgItemInt(window, label, UINT(int32_t(position)), FALSE);
    // Paints the number at once; otherwise it could lag behind while drag messages keep coming.
    UpdateWindow(GetDlgItem(window, label));
    uint16_t code = HIWORD(lParam);
    if (code != kSliderMouseDone && code != kSliderKeyDone) return;
    TakeSliderValues(window);
    DrawPreview(window);
}

INT_PTR SliderMessage(HWND window, WPARAM wParam, LPARAM lParam) {
    if (!IsSliderNotification(wParam)) return FALSE;
    SliderChanged(window, wParam, lParam);
    return TRUE;
}
