// Moving the working record's formulas and slider values into and out of the
// slider dialogs' controls, the error marks and the slider notification.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// The notification message of the sliders, from RegisterSlider.
extern uint32_t sliderMessage;

// Slider notification codes that end a change: values taken, preview redrawn.
constexpr uint16_t kSliderMouseDone = 0x7FFE;
constexpr uint16_t kSliderKeyDone = 0x7FFC;

// Whether a slider notification's wParam names one of the sliders 1007..1014.
bool IsSliderNotification(WPARAM wParam);

// Texts of a record field, which holds at most size - 1 characters: a field
// whose NUL is missing ends at its size.
void SetFieldText(HWND window, int id, const char* field, size_t size);
void SetCaptionText(HWND window, const char* field, size_t size);

// Formula i into edit control 1000 + i; the R formula selected and focused.
void PutFormulaTexts(HWND window);
// Edit control 1000 + i into formula i, at most 1023 characters.
void TakeFormulaTexts(HWND window);
// Slider 1007 + k and value label 1015 + k to sliderValue[k].
void PutSliderValues(HWND window);
// Value label 1015 + k into sliderValue[k]; 0 for a label without a number.
void TakeSliderValues(HWND window);
// Error mark 1023 + i shown exactly when formula i failed, and the A row
// (FollowAFormula); then the preview.
void ShowErrorMarks(HWND window);
// The editor's A row (field, mark and label), shown or hidden.
void ShowARow(HWND window, bool show);
// An image without alpha keeps the A row hidden, except while the A formula
// fails, so that what refuses OK can be seen and mended; once it compiles the
// row hides again, when the focus is no longer in its field. Nothing in a
// dialog without the A row, or of four planes.
void FollowAFormula(HWND window);
// A slider's notification: its value label follows; the codes that end a
// change take all values and redraw the preview. The caller has checked that
// the control id is one of the sliders.
void SliderChanged(HWND window, WPARAM wParam, LPARAM lParam);
// The slider dialogs' answer to sliderMessage: a notification from one of the
// sliders goes to SliderChanged and gives TRUE; any other gives FALSE.
INT_PTR SliderMessage(HWND window, WPARAM wParam, LPARAM lParam);
