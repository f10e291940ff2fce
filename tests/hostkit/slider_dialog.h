// The test dialog: eight sliders with value labels beside them, laid out as
// the module's dialogs lay theirs out, and the two buttons.
#pragma once

constexpr int kSliderDialog = 300;
constexpr int kFirstSlider = 1007;  // sliders 1007..1014, value labels 1015..1022
constexpr int kFirstValueLabel = 1015;
constexpr int kDialogSliders = 8;
