// Message boxes with texts from the module's string table, captioned with
// the working filter's title.
#pragma once

#include <cstdint>

// Message id with the error icon and an OK button, owned by the open dialog
// or else by the host's main window. Returns the message box's result.
int32_t ReportError(int16_t id);

// Message id with argument in place of its "%s", in a box of the given type
// owned by the open dialog. Returns the button chosen, or 2 (after a beep)
// when the module has no such message.
int32_t AskUser(int16_t id, const char* argument, uint32_t type);
