// The Build dialog's runner, initialisation, box invariants and OK procedure.
#include "ui/build_dialog.h"

#include "files/build_limits.h"
#include "platform/module_globals.h"
#include "hostkit/hostkit.h"
#include "resources/resource_ids.h"
#include "ui/dialog_look.h"

namespace {

// Buffer sizes when a text is taken, the zero included.
constexpr int kCategoryBuffer = kBuildCategoryLimit + 1;
constexpr int kTitleBuffer = kBuildTitleLimit + 1;
constexpr int kCreditBuffer = kBuildCreditLimit + 1;
constexpr int kLabelBuffer = kBuildLabelLimit + 1;
// Sized by the NT limit whatever the system; InitBuildDialog limits the edit control itself by the
// running version.
constexpr int kFileNameBuffer = kBuildFileNameLimitNt + 1;

// One row covers count consecutive ids from id, all with the same limit. The file name has no row
// because its limit is worked out at run time.
struct EntryLimit {
    int id;
    int count;
    int limit;
};
constexpr EntryLimit kLimits[] = {
    {IDC_BUILD_CATEGORY, 1, kBuildCategoryLimit},     {IDC_BUILD_TITLE, 1, kBuildTitleLimit},
    {IDC_BUILD_COPYRIGHT, 1, kBuildCreditLimit},      {IDC_BUILD_AUTHOR, 1, kBuildCreditLimit},
    {IDC_BUILD_MAP_LABEL, kMapCount, kBuildLabelLimit}, {IDC_BUILD_CONTROL_LABEL, kSliderCount, kBuildLabelLimit},
};

void Enable(HWND window, int id, bool on) { EnableWindow(GetDlgItem(window, id), on ? TRUE : FALSE); }

bool Checked(HWND window, int id) { return IsDlgButtonChecked(window, id) == BST_CHECKED; }

// Map i is adjusted with controls 2i and 2i + 1: checking it takes them back.
void MapBoxChanged(HWND window, int map) {
    // Unchecking a map only disables its label; its two controls stay unchecked until the user
    // picks them.
    if (!Checked(window, IDC_BUILD_MAP_BOX + map)) {
        Enable(window, IDC_BUILD_MAP_LABEL + map, false);
        return;
    }
    Enable(window, IDC_BUILD_MAP_LABEL + map, true);
    // Map 1 covers controls 2 and 3. CheckDlgButton sends no click notification, so
    // ControlBoxChanged does not run for them and their labels are disabled here.
    for (int j = 2 * map; j <= 2 * map + 1; ++j) {
        Enable(window, IDC_BUILD_CONTROL_LABEL + j, false);
        CheckDlgButton(window, IDC_BUILD_CONTROL_BOX + j, BST_UNCHECKED);
    }
}

// The counterpart of MapBoxChanged: between them, a map and one of its controls are not left
// checked together. Both controls of a map may be checked at once, since neither handler compares
// them.
void ControlBoxChanged(HWND window, int control) {
    if (!Checked(window, IDC_BUILD_CONTROL_BOX + control)) {
        Enable(window, IDC_BUILD_CONTROL_LABEL + control, false);
        return;
    }
    // Integer division: controls 4 and 5 both give map 2.
    int map = control / 2;
    CheckDlgButton(window, IDC_BUILD_MAP_BOX + map, BST_UNCHECKED);
    Enable(window, IDC_BUILD_CONTROL_LABEL + control, true);
    Enable(window, IDC_BUILD_MAP_LABEL + map, false);
}

// Takes the text of id into field; true when it is not empty.
bool Take(HWND window, int id, char* field, int size) {
    // size counts the terminating zero, so field must have room for at least that many characters.
    GetDlgItemTextA(window, id, field, size);
    return field[0] != 0;
}

void Refuse(HWND window, int id) {
    SetFocus(GetDlgItem(window, id));
    MessageBeep(0);
}

// Writes straight into buildParamsRef, which must be set, and stops at the first required text
// that is empty. Whatever was taken before a refusal stays in the copy and is overwritten by the
// next OK.
void Accept(HWND window) {
    ParmRecord* p = currentState->buildParamsRef;
    if (!Take(window, IDC_BUILD_CATEGORY, p->category, kCategoryBuffer)) return Refuse(window, IDC_BUILD_CATEGORY);
    if (!Take(window, IDC_BUILD_TITLE, p->title, kTitleBuffer)) return Refuse(window, IDC_BUILD_TITLE);
    if (!Take(window, IDC_BUILD_FILE_NAME, currentState->newFilterName, kFileNameBuffer))
        return Refuse(window, IDC_BUILD_FILE_NAME);
    Take(window, IDC_BUILD_COPYRIGHT, p->copyright, kCreditBuffer);
    Take(window, IDC_BUILD_AUTHOR, p->author, kCreditBuffer);
    // Worked out anew at each OK: it ends as 1 when at least one map or control is checked, else
    // 0.
    p->hasDialog = 0;
    for (int i = 0; i < kMapCount; ++i) {
        // The label is taken even when its box is unchecked; a disabled control still gives its
        // text.
        Take(window, IDC_BUILD_MAP_LABEL + i, p->mapLabel[i], kLabelBuffer);
        p->mapEnabled[i] = Checked(window, IDC_BUILD_MAP_BOX + i) ? 1 : 0;
        if (p->mapEnabled[i]) p->hasDialog = 1;
    }
    for (int j = 0; j < kSliderCount; ++j) {
        Take(window, IDC_BUILD_CONTROL_LABEL + j, p->controlLabel[j], kLabelBuffer);
        p->controlEnabled[j] = Checked(window, IDC_BUILD_CONTROL_BOX + j) ? 1 : 0;
        if (p->controlEnabled[j]) p->hasDialog = 1;
    }
    EndDialog(window, IDOK);
}

}  // namespace

int32_t RunBuildDialog() {
    // The editor's window while it is open; its WM_DESTROY sets this back to null.
    HWND owner = static_cast<HWND>(currentState->dialogWindow);
    if (newLook == 1) ResetDialogBrush(0);
    INT_PTR result = DialogBoxParamA(static_cast<HINSTANCE>(moduleInstance), MAKEINTRESOURCEA(IDD_BUILD), owner,
                                     BuildDlgProc, 0);
    // The editor below goes on painting with the dialog brush: it gets a
    // fresh one rather than none, so that its look stays.
    if (newLook == 1) ResetDialogBrush(owner ? 0 : 1);
    // A dialog that could not be created returns 0 or -1, which counts as not confirmed.
    return result == IDOK ? 1 : 0;
}

void InitBuildDialog(HWND window) {
    SendDlgItemMessageA(window, IDC_BUILD_CATEGORY, EM_SETSEL, 0, -1);
    SetFocus(GetDlgItem(window, IDC_BUILD_CATEGORY));
    for (const EntryLimit& entry : kLimits)
        for (int k = 0; k < entry.count; ++k)
            SendDlgItemMessageA(window, entry.id + k, EM_LIMITTEXT, WPARAM(entry.limit), 0);
    SendDlgItemMessageA(window, IDC_BUILD_FILE_NAME, EM_LIMITTEXT, WPARAM(BuildFileNameLimit(GetVersion())), 0);
    // Labels open disabled; from then on the box handlers switch them.
    for (int k = 0; k < kMapCount; ++k) Enable(window, IDC_BUILD_MAP_LABEL + k, false);
    for (int k = 0; k < kSliderCount; ++k) Enable(window, IDC_BUILD_CONTROL_LABEL + k, false);
    CenterWindow(window, kCenterBoth);
}

extern "C" INT_PTR CALLBACK BuildDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM /*lParam*/) {
    switch (message) {
    case WM_INITDIALOG:
        InitBuildDialog(window);
        return FALSE;  // the focus is set
    case WM_COMMAND: {
        // The notification code is not examined: the box handlers act on the state they read, so a
        // repeated notification changes nothing.
        int id = LOWORD(wParam);
        // Accept ends the dialog itself, and only when the required texts are there.
        if (id == IDOK) Accept(window);
        else if (id == IDCANCEL) EndDialog(window, IDCANCEL);
        else if (id >= IDC_BUILD_MAP_BOX && id < IDC_BUILD_MAP_BOX + kMapCount) MapBoxChanged(window, id - IDC_BUILD_MAP_BOX);
        else if (id >= IDC_BUILD_CONTROL_BOX && id < IDC_BUILD_CONTROL_BOX + kSliderCount)
            ControlBoxChanged(window, id - IDC_BUILD_CONTROL_BOX);
        return TRUE;
    }
    case WM_ERASEBKGND:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
        return DialogLookMessage(window, message, wParam);
    default:
        return FALSE;
    }
}
