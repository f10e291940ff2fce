// The shared dialog look: the brush, the background and the colour messages.
#include "ui/dialog_look.h"

#include "platform/module_globals.h"

// Gives the dialogs one background colour on the new look. RunModalDialog creates the shared brush
// before the modal loop and deletes it afterwards; in between DialogLookMessage hands it out for
// the colour messages. When newLook is not 1, both leave the brush alone and the messages get
// their default handling.
HBRUSH dialogBrush = nullptr;

INT_PTR ResetDialogBrush(int32_t noNew) {
    if (dialogBrush) {
        DeleteObject(dialogBrush);
        // Cleared right away, so that a later reset cannot delete the same handle twice.
        dialogBrush = nullptr;
    }
    if (noNew != 0) return noNew;
    dialogBrush = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    return reinterpret_cast<INT_PTR>(dialogBrush);
}

void EraseDialogBackground(HWND window, HDC dc, COLORREF colour) {
    SetBkColor(dc, colour);
    RECT client;
    GetClientRect(window, &client);
    // Without any characters, the opaque option just fills the rectangle with the background
    // colour set above.
    ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &client, nullptr, 0, nullptr);
}

INT_PTR DialogLookMessage(HWND window, UINT message, WPARAM wParam) {
    if (newLook != 1) return FALSE;
    HDC dc = reinterpret_cast<HDC>(wParam);
    switch (message) {
    case WM_ERASEBKGND:
        EraseDialogBackground(window, dc, GetSysColor(COLOR_BTNFACE));
        return TRUE;
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
        SetBkMode(dc, TRANSPARENT);
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<INT_PTR>(dialogBrush);
    default:
        return FALSE;
    }
}

HWND HostMainWindow() {
    if (!currentBlock || !currentBlock->hostWindowRef) return nullptr;
    return static_cast<HWND>(*currentBlock->hostWindowRef);
}

INT_PTR RunModalDialog(int id, HWND owner, DLGPROC procedure) {
    if (newLook == 1) ResetDialogBrush(0);
    INT_PTR result = DialogBoxParamA(static_cast<HINSTANCE>(moduleInstance), MAKEINTRESOURCEA(id), owner,
                                     procedure, 0);
    if (newLook == 1) ResetDialogBrush(1);
    return result;
}
