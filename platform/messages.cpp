// ReportError and AskUser: the two ways the module shows a message.
#include "platform/messages.h"

#include <windows.h>

#include <cstring>

#include "platform/module_globals.h"

namespace {

constexpr int kMessageSize = 256;

HWND DialogWindow() { return currentState ? static_cast<HWND>(currentState->dialogWindow) : nullptr; }

HWND HostWindow() {
    if (!currentBlock || !currentBlock->hostWindowRef) return nullptr;
    return static_cast<HWND>(*currentBlock->hostWindowRef);
}

const char* Caption() { return currentParams ? currentParams->title : ""; }

int LoadMessage(int16_t id, char* text) {
    text[0] = 0;
    return LoadStringA(static_cast<HINSTANCE>(moduleInstance), UINT(uint16_t(id)), text, kMessageSize);
}

}  // namespace

int32_t ReportError(int16_t id) {
    char text[kMessageSize];
    LoadMessage(id, text);
    HWND owner = DialogWindow() ? DialogWindow() : HostWindow();
    return MessageBoxA(owner, text, Caption(), MB_OK | MB_ICONERROR);
}

int32_t AskUser(int16_t id, const char* argument, uint32_t type) {
    char format[kMessageSize];
    if (LoadMessage(id, format) == 0) {
        MessageBeep(MB_OK);
        return IDCANCEL;
    }
    // wsprintfA knows no buffer size: cut the argument so that the text,
    // "%s" replaced, fits the 256 characters.
    char bounded[kMessageSize] = {};
    int room = kMessageSize - 1 - (int(std::strlen(format)) - 2);
    if (room > kMessageSize - 1) room = kMessageSize - 1;
    if (argument) std::strncpy(bounded, argument, size_t(room));
    char text[kMessageSize];
    wsprintfA(text, format, bounded);
    return MessageBoxA(DialogWindow(), text, Caption(), type);
}
