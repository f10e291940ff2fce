// The settings command (show, save) and settings files for apply and make,
// through the same codec as the editor's Load and Save.
#include "host/commands/settings_command.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "files/settings_codec.h"
#include "host/commands/command_line.h"
#include "host/commands/commands.h"
#include "host/exit_codes.h"
#include "host/file_io.h"
#include "host/session/interrupt.h"
#include "host/commands/module_text.h"
#include "host/session/run_copy.h"
#include "resources/resource_ids.h"

namespace {

constexpr char kPlaneLetters[kFormulaCount] = {'R', 'G', 'B', 'A'};

size_t ReadHandle(void* context, uint8_t* bytes, size_t size) {
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(context), bytes, DWORD(size), &got, nullptr)) return 0;
    return got;
}

// The files layer's LoadSettingsFile, with the same results, through the
// host's file calls, so that any file name works. The reader takes the lines
// it needs from the open file: whatever follows formula A is never read, so
// a file of any size loads.
int16_t LoadSettingsPath(const char* path, ParmRecord* record) {
    WidePath wide;
    HANDLE file = ToFilePath(path, &wide) ? CreateFileW(wide.text, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                        nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)
                                          : INVALID_HANDLE_VALUE;
    if (file == INVALID_HANDLE_VALUE) return IDS_SETTINGS_OPEN_FAILED;
    static LineSource source;
    source = LineSource{ReadHandle, file, {}, 0, 0};
    int16_t status = ReadSettings(&source, record);
    CloseHandle(file);
    return status == 0 ? 0 : IDS_SETTINGS_READ_FAILED;
}

int SettingsFailure(int16_t message, const char* path, bool saving) {
    switch (message) {
    case IDS_SETTINGS_OPEN_FAILED:
        if (saving)
            return Fail(ExitFileError,
                        "cannot create or replace the settings file '%s'; an earlier file of that name is as it was",
                        path);
        return Fail(ExitFileError, "cannot open the settings file '%s'", path);
    case IDS_SETTINGS_WRITE_FAILED:
        return Fail(ExitFileError, "cannot write the settings file '%s'; an earlier file of that name is as it was",
                    path);
    default:
        return Fail(ExitFileError,
                    "'%s' is no settings file that loads: its first line is not %s, or it ends before the line "
                    "that closes formula A",
                    path, kSettingsHeader);
    }
}

// SaveSettingsFile likewise, with the host's reason on failure; an exit code.
int SaveSettingsPath(const char* path, const ParmRecord& record) {
    static SettingsText text;
    if (WriteSettings(&text, record) != 0) return SettingsFailure(IDS_SETTINGS_WRITE_FAILED, path, true);
    char reason[512];
    // A stop asked for before the new bytes take the file's place leaves it
    // as it was; once they have, the file is saved.
    WriteOutcome outcome = WriteFileReplacing(path, reinterpret_cast<const uint8_t*>(text.bytes), text.length, reason,
                                              sizeof reason, StopRequested);
    if (outcome == Written) return ExitDone;
    if (outcome == WriteAbandoned) return Fail(ExitCancelled, "interrupted; nothing was written");
    return Fail(ExitFileError, "%s; an earlier file of that name is as it was", reason);
}

void ShowRecord(const char* path, const ParmRecord& record) {
    std::printf("%s\n  sliders ctl(0)..ctl(7):", path);
    for (int32_t value : record.sliderValue) std::printf(" %d", int(value));
    std::printf("\n");
    for (int i = 0; i < kFormulaCount; ++i) {
        // As the file stores it: line breaks and other control bytes escaped;
        // characters of the code page shown as they are.
        static char escaped[8 * kFormulaFieldSize + 1];
        SettingsShownText(record.formula[i], escaped, sizeof escaped);
        std::printf("  %c (%u bytes): %s\n", kPlaneLetters[i], unsigned(std::strlen(record.formula[i])), escaped);
    }
}

int Show(int argc, char** argv) {
    if (argc == 1 && (std::strcmp(argv[0], "--help") == 0 || std::strcmp(argv[0], "-h") == 0)) return kShowHelp;
    if (argc != 1) return Fail(ExitUsage, "settings show wants one settings file: settings show F.ksf");
    static ParmRecord record;
    std::memset(&record, 0, sizeof record);
    int16_t message = LoadSettingsPath(argv[0], &record);
    if (message != 0) return SettingsFailure(message, argv[0], false);
    ShowRecord(argv[0], record);
    return ExitDone;
}

// settings save OUT [--module M] [--settings IN] [-r/-g/-b/-a F] [--ctl K=V]:
// the module's stored formulas and sliders, then IN's, then the options'.
int Save(int argc, char** argv) {
    const char* out = nullptr;
    const char* module = nullptr;
    const char* settings = nullptr;
    const char* formula[kFormulaCount] = {};
    int32_t slider[kSliderCount];
    for (int32_t& value : slider) value = -1;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) return kShowHelp;
        int code = FilterValueOption(argc, argv, &i, &settings, formula, slider);
        if (code == ExitUsage) return code;
        if (code == ExitDone) continue;
        if (std::strcmp(arg, "--module") == 0) {
            if (i + 1 >= argc) return Fail(ExitUsage, "--module needs a value");
            module = argv[++i];
        } else if (arg[0] == '-' && arg[1] != 0) {
            return Fail(ExitUsage, "settings save: unknown option %s (see --help)", arg);
        } else if (!out) {
            out = arg;
        } else {
            return Fail(ExitUsage, "settings save writes one file, but '%s' is a second", arg);
        }
    }
    if (!out) return Fail(ExitUsage, "settings save needs the file to write: settings save F.ksf [options]");
    char modulePath[MAX_PATH];
    ModulePathOrDefault(module, modulePath, sizeof modulePath);
    static ParmRecord record;
    char reason[512];
    int code = ReadModuleRecord(modulePath, &record, reason, sizeof reason);
    if (code != ExitDone) return Fail(code, "%s", reason);
    if (settings && (code = LoadSettingsInto(settings, &record)) != ExitDone) return code;
    for (int i = 0; i < kFormulaCount; ++i)
        if (formula[i]) CopyText(record.formula[i], sizeof record.formula[i], formula[i]);
    for (int i = 0; i < kSliderCount; ++i)
        if (slider[i] >= 0) record.sliderValue[i] = slider[i];
    if ((code = SaveSettingsPath(out, record)) != ExitDone) return code;
    ShowRecord(out, record);
    return ExitDone;
}

}  // namespace

int LoadSettingsInto(const char* path, ParmRecord* record) {
    int16_t message = LoadSettingsPath(path, record);
    return message == 0 ? ExitDone : SettingsFailure(message, path, false);
}

int TakeSettingsFile(const char* path, const char* formula[kFormulaCount], int32_t slider[kSliderCount]) {
    static ParmRecord loaded;
    std::memset(&loaded, 0, sizeof loaded);
    int code = LoadSettingsInto(path, &loaded);
    if (code != ExitDone) return code;
    for (int i = 0; i < kFormulaCount; ++i)
        if (!formula[i]) formula[i] = loaded.formula[i];
    for (int i = 0; i < kSliderCount; ++i)
        if (slider[i] < 0) slider[i] = loaded.sliderValue[i];
    return ExitDone;
}

int RunSettings(int argc, char** argv) {
    if (argc < 1) return Fail(ExitUsage, "settings wants show or save (see --help)");
    if (std::strcmp(argv[0], "show") == 0) return Show(argc - 1, argv + 1);
    if (std::strcmp(argv[0], "save") == 0) return Save(argc - 1, argv + 1);
    if (std::strcmp(argv[0], "--help") == 0 || std::strcmp(argv[0], "-h") == 0) return kShowHelp;
    return Fail(ExitUsage, "settings: unknown word '%s'; settings show F.ksf or settings save F.ksf", argv[0]);
}
