// Load and Save: the file dialogs, the settings file, and the editor's
// controls kept in step with the working record.
#include "ui/settings_commands.h"

#include <cstddef>
#include <cstring>

#include "compiler/compiler.h"
#include "files/filter_maker.h"
#include "files/settings_file.h"
#include "platform/messages.h"
#include "platform/module_globals.h"
#include "resources/resource_ids.h"
#include "ui/dialog_fields.h"

namespace {

constexpr int kPathSize = 256;
// The structure without the Windows 2000 fields, which the older systems
// refuse: 76 bytes in 32 bits, more with 64-bit pointers.
constexpr DWORD kFileDialogSize = offsetof(OPENFILENAMEA, pvReserved);
static_assert(kWide || kFileDialogSize == 76);
constexpr DWORD kFileDialogFlags = OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT;

struct FileDialog {
    OPENFILENAMEA dialog;
    char name[kPathSize];
    char filter[kPathSize];
    char folder[kPathSize];
};

// The same set-up for both dialogs: they start in the module's folder with
// an empty name every time.
void SetUp(HWND window, FileDialog* d) {
    std::memset(d, 0, sizeof *d);
    d->dialog.lStructSize = kFileDialogSize;
    d->dialog.hwndOwner = window;
    d->dialog.hInstance = static_cast<HINSTANCE>(moduleInstance);
    d->dialog.lpstrFilter = LoadFilterList(d->filter, kPathSize);
    d->dialog.nFilterIndex = 1;
    d->dialog.lpstrFile = d->name;
    d->dialog.nMaxFile = kPathSize;
    d->dialog.lpstrInitialDir = ModuleDirectory(d->folder, kPathSize);
    d->dialog.Flags = kFileDialogFlags;
    d->dialog.lpstrDefExt = "ksf";
}

}  // namespace

char* LoadFilterList(char* buffer, int size) {
    int length = LoadStringA(static_cast<HINSTANCE>(moduleInstance), IDS_SETTINGS_FILTER, buffer, size);
    if (length <= 0) return nullptr;
    char separator = buffer[length - 1];
    for (int i = 0; i < length; ++i)
        if (buffer[i] == separator) buffer[i] = 0;
    return buffer;
}

char* ModuleDirectory(char* buffer, int size) {
    char path[kMakerPathSize];
    DWORD length = GetModuleFileNameA(static_cast<HMODULE>(moduleInstance), path, sizeof path);
    if (length == 0 || length >= sizeof path) return nullptr;
    char folder[kMakerPathSize];
    FolderOfPath(path, folder);
    if (int(std::strlen(folder)) >= size) return nullptr;
    std::strcpy(buffer, folder);
    return buffer;
}

void SaveSettings(HWND window) {
    static FileDialog d;
    SetUp(window, &d);
    if (!GetSaveFileNameA(&d.dialog)) return;
    int16_t message = SaveSettingsFile(d.name, *currentParams);
    if (message != 0) ReportError(message);
}

void LoadSettings(HWND window) {
    static FileDialog d;
    SetUp(window, &d);
    if (!GetOpenFileNameA(&d.dialog)) return;
    int16_t message = LoadSettingsFile(d.name, currentParams);
    if (message == IDS_SETTINGS_OPEN_FAILED) {
        ReportError(message);
        return;
    }
    if (message != 0) {
        // What the dialog still shows undoes what the failed read stored.
        TakeFormulaTexts(window);
        TakeSliderValues(window);
    } else {
        PutFormulaTexts(window);
        PutSliderValues(window);
    }
    CompileAll();
    ShowErrorMarks(window);
    if (message != 0) ReportError(message);
}
