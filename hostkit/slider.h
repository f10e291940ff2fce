// The "slider" control's window interface beyond the exported functions:
// the notification codes it sends and the messages it answers.
#pragma once

#include <cstdint>

// Name of the registered notification message (RegisterWindowMessageA).
constexpr const char* kSliderMessageName = "HOSTKIT.slider.notify";
constexpr const char* kSliderClassName = "slider";

// Codes in the high word of lParam of the notification. The first four come
// while a change goes on; every change ends with one of the last two.
enum SliderCode : uint16_t {
    kSliderDragged = 1,       // the thumb follows the pointer
    kSliderPaged = 2,         // a click on the track, or Page Up / Page Down
    kSliderStepped = 3,       // an arrow key
    kSliderJumped = 4,        // Home or End
    kSliderKeyDone = 0x7FFC,  // the key was released (or the focus left)
    kSliderMouseDone = 0x7FFE,  // the button was released (or the capture lost)
};

// Messages the control answers (the exported functions send the first two).
enum SliderWindowMessage : uint32_t {
    kSliderSetRange = 0x0400 + 0x150,  // wParam low, lParam high
    kSliderSetPos = 0x0400 + 0x151,    // wParam position, lParam redraw flag
    kSliderGetPos = 0x0400 + 0x152,    // returns the position
};
