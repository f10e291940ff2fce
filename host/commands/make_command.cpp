// The make command: a standalone filter made without the dialogs, with the
// record the Build dialog would fill and the filter maker's own copy.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "files/build_limits.h"
#include "files/filter_maker.h"
#include "host/commands/check_command.h"
#include "host/commands/command_line.h"
#include "host/commands/commands.h"
#include "host/exit_codes.h"
#include "host/file_io.h"
#include "host/session/interrupt.h"
#include "host/commands/module_text.h"
#include "host/session/run_copy.h"
#include "host/commands/settings_command.h"
#include "resources/resource_ids.h"

namespace {

struct MakeOptions {
    const char* name;
    const char* title;
    const char* category;
    const char* copyright;
    const char* author;
    const char* module;
    const char* folder;
    bool force;
    const char* settings;
    RunOverrides values;                   // the typed formulas and slider values
    const char* mapLabel[kMapCount];       // null: the map is not offered
    const char* controlLabel[kSliderCount];
};

bool Is(const char* arg, const char* name) { return std::strcmp(arg, name) == 0; }

int CheckText(const char* what, const char* text, size_t limit, bool required) {
    if (required && !text[0]) return Fail(ExitUsage, "make: the %s must not be empty", what);
    size_t length = std::strlen(text);
    if (length > limit)
        return Fail(ExitUsage, "make: the %s has %u characters; the Build dialog takes at most %u", what,
                    unsigned(length), unsigned(limit));
    return ExitDone;
}

// A text for the record, taken into the module's code page, whose bytes the
// limit counts; titles, categories and labels hold one line.
int TakeText(const char* what, const char** text, size_t limit, bool required, bool oneLine) {
    char named[64];
    std::snprintf(named, sizeof named, "make: the %s", what);
    const char* converted = ModuleTextOf(named, *text, !oneLine);
    if (!converted) return ExitUsage;
    if (required && !converted[0]) return Fail(ExitUsage, "make: the %s must not be empty", what);
    size_t length = std::strlen(converted);
    if (length > limit)
        return Fail(ExitUsage, "make: the %s takes %u bytes in the module's code page %u; the Build dialog takes at most %u",
                    what, unsigned(length), unsigned(ModuleCodePage()), unsigned(limit));
    *text = converted;
    return ExitDone;
}

// I=LABEL for --map (I 0..3) or --control (J 0..7).
int ParseLabel(const char* option, const char* text, int count, const char** labels) {
    const char* equals = std::strchr(text, '=');
    if (!equals || equals - text != 1 || text[0] < '0' || text[0] >= '0' + count)
        return Fail(ExitUsage, "%s wants N=LABEL with N from 0 to %d, not '%s'", option, count - 1, text);
    int index = text[0] - '0';
    if (labels[index]) return Fail(ExitUsage, "%s %d is given twice", option, index);
    char what[32];
    std::snprintf(what, sizeof what, "label of %s %d", option + 2, index);
    const char* label = equals + 1;
    if (TakeText(what, &label, kBuildLabelLimit, false, true) != ExitDone) return ExitUsage;
    labels[index] = label;
    return ExitDone;
}

int ParseMake(int argc, char** argv, MakeOptions* o) {
    std::memset(o, 0, sizeof *o);
    for (int32_t& value : o->values.slider) value = -1;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (Is(arg, "--help") || Is(arg, "-h")) return kShowHelp;
        int code = FilterValueOption(argc, argv, &i, &o->settings, o->values.formula, o->values.slider);
        if (code == ExitUsage) return code;
        if (code == ExitDone) continue;
        if (Is(arg, "--force")) {
            o->force = true;
            continue;
        }
        const char** text = Is(arg, "--title")       ? &o->title
                            : Is(arg, "--category")  ? &o->category
                            : Is(arg, "--copyright") ? &o->copyright
                            : Is(arg, "--author")    ? &o->author
                            : Is(arg, "--module")    ? &o->module
                            : Is(arg, "--dir")       ? &o->folder
                                                     : nullptr;
        bool labelOption = Is(arg, "--map") || Is(arg, "--control");
        if (text || labelOption) {
            if (i + 1 >= argc) return Fail(ExitUsage, "%s needs a value", arg);
            const char* value = argv[++i];
            if (text) *text = value;
            else if (Is(arg, "--map") && ParseLabel(arg, value, kMapCount, o->mapLabel) != ExitDone) return ExitUsage;
            else if (Is(arg, "--control") && ParseLabel(arg, value, kSliderCount, o->controlLabel) != ExitDone)
                return ExitUsage;
        } else if (arg[0] == '-' && arg[1] != 0) {
            return Fail(ExitUsage, "make: unknown option %s (see --help)", arg);
        } else if (!o->name) {
            o->name = arg;
        } else {
            return Fail(ExitUsage, "make: one filter name, but '%s' is a second", arg);
        }
    }
    if (!o->name) return Fail(ExitUsage, "make needs the new filter's file name: make NAME --title T --category C");
    if (!o->title) return Fail(ExitUsage, "make needs --title, the filter's name in the host's menu");
    if (!o->category) return Fail(ExitUsage, "make needs --category, the menu the filter is offered under");
    if (CheckText("file name", o->name, size_t(BuildFileNameLimit(GetVersion())), true) != ExitDone ||
        TakeText("title", &o->title, kBuildTitleLimit, true, true) != ExitDone ||
        TakeText("category", &o->category, kBuildCategoryLimit, true, true) != ExitDone ||
        (o->copyright && TakeText("copyright", &o->copyright, kBuildCreditLimit, false, false) != ExitDone) ||
        (o->author && TakeText("author", &o->author, kBuildCreditLimit, false, false) != ExitDone))
        return ExitUsage;
    // A map is adjusted with the pair of sliders 2i, 2i + 1: the filter
    // offers either the map or any of the two, never both.
    for (int i = 0; i < kMapCount; ++i)
        for (int j = 2 * i; j <= 2 * i + 1; ++j)
            if (o->mapLabel[i] && o->controlLabel[j])
                return Fail(ExitUsage, "make: map %d is adjusted with controls %d and %d; offer the map or the controls",
                            i, 2 * i, 2 * i + 1);
    return ExitDone;
}

// The record the Build dialog fills: its texts (defaults for what is not
// given), every label, the offered maps and controls, and hasDialog.
void FillBuildRecord(const MakeOptions& o, ParmRecord* p) {
    CopyText(p->category, kBuildCategoryLimit + 1, o.category);
    CopyText(p->title, kBuildTitleLimit + 1, o.title);
    CopyText(p->copyright, kBuildCreditLimit + 1, o.copyright ? o.copyright : BUILD_DEFAULT_COPYRIGHT);
    CopyText(p->author, kBuildCreditLimit + 1, o.author ? o.author : BUILD_DEFAULT_AUTHOR);
    p->hasDialog = 0;
    for (int i = 0; i < kMapCount; ++i) {
        char label[16];
        std::snprintf(label, sizeof label, "Map %d:", i);
        CopyText(p->mapLabel[i], kBuildLabelLimit + 1, o.mapLabel[i] ? o.mapLabel[i] : label);
        p->mapEnabled[i] = o.mapLabel[i] ? 1 : 0;
        if (o.mapLabel[i]) p->hasDialog = 1;
    }
    for (int j = 0; j < kSliderCount; ++j) {
        char label[16];
        std::snprintf(label, sizeof label, "Control %d:", j);
        CopyText(p->controlLabel[j], kBuildLabelLimit + 1, o.controlLabel[j] ? o.controlLabel[j] : label);
        p->controlEnabled[j] = o.controlLabel[j] ? 1 : 0;
        if (o.controlLabel[j]) p->hasDialog = 1;
    }
    p->isStandalone = 1;
}

bool IsAscii(const char* text) {
    for (; *text; ++text)
        if (uint8_t(*text) >= 0x80) return false;
    return true;
}

int TargetFolder(const MakeOptions& o, const char* modulePath, char folder[kMakerPathSize]) {
    if (!o.folder) {
        FolderOfPath(modulePath, folder);
        return ExitDone;
    }
    if (!FolderExists(o.folder)) return Fail(ExitFileError, "make: no folder '%s'", o.folder);
    size_t length = std::strlen(o.folder);
    if (length + 2 >= kMakerPathSize) return Fail(ExitUsage, "make: the folder '%s' is too long", o.folder);
    bool separated = length > 0 && (o.folder[length - 1] == '\\' || o.folder[length - 1] == '/');
    // The folder's own separator, so that the paths shown read as typed; a
    // folder named without one gets '/', which every system takes.
    const char* separator = std::strchr(o.folder, '\\') && !std::strchr(o.folder, '/') ? "\\" : "/";
    std::snprintf(folder, kMakerPathSize, "%s%s", o.folder, separated ? "" : separator);
    return ExitDone;
}

}  // namespace

int RunMake(int argc, char** argv) {
    static MakeOptions o;
    int code = ParseMake(argc, argv, &o);
    if (code != ExitDone) return code;

    char modulePath[MAX_PATH];
    ModulePathOrDefault(o.module, modulePath, sizeof modulePath);
    static ParmRecord record;
    char reason[512];
    code = ReadModuleRecord(modulePath, &record, reason, sizeof reason);
    if (code != ExitDone) return Fail(code, "%s", reason);
    // As in the editor: a loaded settings file, then what was typed.
    if (o.settings && (code = LoadSettingsInto(o.settings, &record)) != ExitDone) return code;
    PutRunValues(o.values, &record);
    // Make is refused while a formula fails, as in the editor.
    const char* formulas[kFormulaCount];
    for (int i = 0; i < kFormulaCount; ++i) formulas[i] = record.formula[i];
    bool typed[kFormulaCount];
    for (int i = 0; i < kFormulaCount; ++i) typed[i] = o.values.formula[i] != nullptr;
    static FormulaOrigins origins;
    DescribeOrigins(typed, o.settings, &origins);
    if ((code = CheckFormulas(formulas, modulePath, origins.origin)) != ExitDone) return code;
    FillBuildRecord(o, &record);

    char folder[kMakerPathSize], target[kMakerPathSize], shown[kMakerPathSize];
    if ((code = TargetFolder(o, modulePath, folder)) != ExitDone) return code;
    FilterFilePaths(folder, o.name, target, shown);
    if (!shown[0] || std::strcmp(shown, ".qfl") == 0)
        return Fail(ExitUsage, "make: the name '%s' leaves no file name", o.name);
    if (IsDeviceName(shown))
        return Fail(ExitUsage,
                    "make: '%s' is the name of a device on Windows (as CON, PRN, AUX, NUL, COM1 and LPT1 are); "
                    "choose another name",
                    shown);
    if (FileExists(target) && !o.force)
        return Fail(ExitFileError, "make: '%s' already exists; --force replaces it", target);
    if (FolderExists(target)) return Fail(ExitFileError, "make: '%s' is a folder", target);

    // The filter maker opens ANSI paths: the module and the folder go to it by
    // their short forms, the new file's name as typed, which has to be ASCII
    // since a file that does not exist yet has no short form.
    if (!IsAscii(shown))
        return Fail(ExitUsage, "make: the file name '%s' must be plain ASCII (the folder may have any name)", shown);
    char makerModule[kMakerPathSize], makerFolder[kMakerPathSize];
    char makerTarget[kMakerPathSize], makerShown[kMakerPathSize];
    AnsiPathOf(modulePath, makerModule, sizeof makerModule);
    AnsiPathOf(folder, makerFolder, sizeof makerFolder);
    FilterFilePaths(makerFolder, o.name, makerTarget, makerShown);
    // A stop asked for until here leaves everything as it was; once the
    // filter is being put in place it is made, and the run says so.
    if (interruptRequested) return Fail(ExitCancelled, "interrupted; nothing was written");
    PatchStatus patch;
    switch (WriteFilterModule(makerModule, makerTarget, record, &patch, o.force)) {
    case MakeTargetExists:
        return Fail(ExitFileError, "make: '%s' already exists; --force replaces it", target);
    case MakeDone: {
        char category[4 * sizeof record.category], title[4 * sizeof record.title];
        TerminalText(record.category, category, sizeof category);
        TerminalText(record.title, title, sizeof title);
        std::printf("made %s: %s > %s%s\n", target, category, title, record.hasDialog ? "..." : "");
        return ExitDone;
    }
    case MakeCannotCreate:
        return Fail(ExitFileError, "make: cannot create '%s'; nothing was changed there", target);
    case MakeCannotWrite:
        return Fail(ExitModuleError, "make: cannot patch a copy of the module '%s': %s", modulePath,
                    PatchStatusText(patch));
    }
    return ExitModuleError;
}
