// The about box's runner and dialog procedure.
#include "ui/about_box.h"

#include "platform/module_globals.h"
#include "hostkit/hostkit.h"
#include "resources/resource_ids.h"
#include "ui/dialog_look.h"
#include "ui/fitted_text.h"

namespace {

// What fits of a text in its control; the box keeps its size.
void ShowFitted(HWND window, int id, const char* field, size_t size) {
    char fitted[kFittedTextSize];
    FitTextToControl(GetDlgItem(window, id), field, size, fitted, sizeof fitted);
    SetDlgItemTextA(window, id, fitted);
}

void ShowTexts(HWND window) {
    const ParmRecord* record = currentParams;
    if (record) {
        ShowFitted(window, IDC_ABOUT_TITLE, record->title, sizeof record->title);
        ShowFitted(window, IDC_ABOUT_COPYRIGHT, record->copyright, sizeof record->copyright);
        ShowFitted(window, IDC_ABOUT_AUTHOR, record->author, sizeof record->author);
    }
    CenterWindow(window, kCenterBoth);
}

}  // namespace

void RunAboutBox() {
    // During the about selector the host passes its about record, whose only
    // field leads to the host's main window.
    auto* about = reinterpret_cast<HostAboutRecord*>(currentBlock);
    HWND owner = about && about->hostWindowRef ? static_cast<HWND>(*about->hostWindowRef) : nullptr;
    RunModalDialog(IDD_ABOUT, owner, AboutDlgProc);
}

extern "C" INT_PTR CALLBACK AboutDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM /*lParam*/) {
    switch (message) {
    case WM_INITDIALOG:
        ShowTexts(window);
        return FALSE;
    case WM_COMMAND:
        // Enter closes the box; Escape (IDCANCEL) deliberately does not.
        if (LOWORD(wParam) != IDOK) return FALSE;
        EndDialog(window, 0);
        return TRUE;
    case WM_LBUTTONDOWN:
        EndDialog(window, 0);
        return TRUE;
    case WM_ERASEBKGND:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
        return DialogLookMessage(window, message, wParam);
    default:
        return FALSE;
    }
}
