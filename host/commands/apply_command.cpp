// The apply and edit commands: read the image, run the filter protocol on the
// module (or, for a headless apply, on a patched run copy of it), write the
// result. With the dialog the given formulas and sliders are its start values.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "compiler/compiler.h"
#include "records/filter_state.h"
#include "host/commands/batch_command.h"
#include "host/session/interrupt.h"
#include "host/commands/check_command.h"
#include "host/commands/command_line.h"
#include "host/commands/commands.h"
#include "host/exit_codes.h"
#include "host/file_io.h"
#include "host/session/host_session.h"
#include "host/images/image_file.h"
#include "host/session/run_copy.h"
#include "host/wide_text.h"
#include "host/commands/settings_command.h"

namespace {

// Apply and edit share one path: parse, merge a settings file, check the output name, load the
// image, filter it in memory, save it. With the dialog the module itself runs; otherwise a patched
// copy does, once the formulas have been checked. The output is saved only after a run that
// returned ExitDone, so a failed run does not reach the output file. The run copy is held at file
// scope because the crash and interrupt hooks take no arguments.
RunCopy activeCopy;

void RemoveActiveCopy() {
    RemoveRunCopy(&activeCopy);
}

// Passed to SaveImageFile as its stop test; a save given up comes back as ImageAbandoned.
bool Interrupted() {
    return interruptRequested != 0;
}

int ReadInput(const char* path, Image* image) {
    char reason[512];
    if (LoadImageFile(path, image, reason, sizeof reason) != ImageOk) return Fail(ExitFileError, "%s", reason);
    // Fail serves only to print here: its result is dropped, so the run goes on.
    if (image->narrowed) Fail(ExitDone, "note: '%s' has 16 bits per sample; it is filtered and written with 8", path);
    return ExitDone;
}

int CheckArea(const ApplyOptions& o, const Image& image, HostRect* selection) {
    *selection = HostRect{0, 0, int16_t(image.height), int16_t(image.width)};
    if (!o.hasArea) return ExitDone;
    const int32_t* a = o.area;
    if (a[0] >= a[2] || a[1] >= a[3])
        return Fail(ExitUsage, "--area %d,%d,%d,%d is empty: top must be above bottom and left before right",
                    int(a[0]), int(a[1]), int(a[2]), int(a[3]));
    // Bottom and right are exclusive, so they may equal the image size: on a 640 x 480 image
    // 0,0,480,640 passes and 0,0,481,640 is refused.
    if (a[2] > image.height || a[3] > image.width)
        return Fail(ExitUsage, "--area %d,%d,%d,%d lies outside the %d x %d image", int(a[0]), int(a[1]), int(a[2]),
                    int(a[3]), int(image.width), int(image.height));
    *selection = HostRect{int16_t(a[0]), int16_t(a[1]), int16_t(a[2]), int16_t(a[3])};
    return ExitDone;
}

RunOverrides OverridesOf(const ApplyOptions& o) {
    RunOverrides overrides;
    for (int i = 0; i < kFormulaCount; ++i) overrides.formula[i] = o.formula[i];
    for (int i = 0; i < kSliderCount; ++i) overrides.slider[i] = o.slider[i];
    return overrides;
}

// path: the module, or its run copy; shownPath: the user's module.
int RunOnModule(const ApplyOptions& o, const char* path, const char* shownPath, Image* image,
                const HostRect& selection) {
    static HostSession session;
    char reason[512];
    char title[300];
    std::snprintf(title, sizeof title, "%s - %s", ProgramName(), FileNamePart(o.input));
    int code = OpenSession(&session, path, o.dialog ? title : nullptr, image, reason, sizeof reason, shownPath);
    if (code != ExitDone) return Fail(code, "%s", reason);
    session.quiet = o.quiet;
    // The session keeps a pointer to this local, so it must live until the protocol has run.
    // Without the dialog the values are already in the run copy.
    RunOverrides startValues = OverridesOf(o);
    if (o.dialog && HasHeadlessOptions(o)) session.startValues = &startValues;
    // An --area that covers the full image counts as no selection.
    bool whole = selection.top == 0 && selection.left == 0 && selection.bottom == image->height &&
                 selection.right == image->width;
    SetUpBlock(&session, image, selection, !whole);
    code = RunFilterProtocol(&session, reason, sizeof reason);
    // Taken before CloseSession, so the warning does not depend on what closing leaves in the
    // session. The equal size makes the plain copy fit.
    char fault[sizeof session.fault];
    std::strcpy(fault, session.fault);
    CloseSession(&session);
    if (code != ExitDone) return Fail(code, "%s", reason);
    if (fault[0]) Fail(ExitDone, "warning: %s", fault);
    return ExitDone;
}

int Apply(const ApplyOptions& o, Image* image) {
    HostRect selection;
    int code = CheckArea(o, *image, &selection);
    if (code != ExitDone) return code;
    char modulePath[MAX_PATH];
    ModulePathOrDefault(o.module, modulePath, sizeof modulePath);
    // The dialog run needs no copy, so it also skips the formula check and the cleanup hooks.
    if (o.dialog) return RunOnModule(o, modulePath, modulePath, image, selection);

    char reason[512];
    code = MakeRunCopy(modulePath, OverridesOf(o), &activeCopy, reason, sizeof reason);
    if (code != ExitDone) return Fail(code, "%s", reason);
    // From here until the hooks are cleared, an abrupt end can still remove the copy.
    crashCleanup = RemoveActiveCopy;
    interruptCleanup = RemoveActiveCopy;
    static FormulaOrigins origins;
    DescribeOrigins(o.typed, o.settings, &origins);
    code = CheckFormulas(o.formula, modulePath, origins.origin);
    if (code == ExitDone && interruptRequested) code = Fail(ExitCancelled, "interrupted; nothing was written");
    if (code == ExitDone) code = RunOnModule(o, activeCopy.path, modulePath, image, selection);
    // No return may be added between setting the hooks and this line, or the copy would stay
    // behind.
    RemoveActiveCopy();
    crashCleanup = nullptr;
    interruptCleanup = nullptr;
    return code;
}

// apply and edit: the same run, edit always through the module's dialog.
int RunImageCommand(int (*parse)(int, char**, ApplyOptions*), int argc, char** argv) {
    ApplyOptions o;
    // kShowHelp leaves here too and reaches the caller unchanged.
    int code = parse(argc, argv, &o);
    if (code != ExitDone) return code;
    if (o.settings && (code = TakeSettingsFile(o.settings, o.formula, o.slider)) != ExitDone) return code;
    // Tested before loading and filtering, so a wrong name fails early.
    if (!IsWritableImageName(o.output))
        return Fail(ExitUsage, "the output image '%s' must end in %s", o.output, kWrittenExtensions);
    LimitModuleThreads(o.threads);
    Image image;
    code = ReadInput(o.input, &image);
    if (code != ExitDone) return code;
    if (interruptRequested) {
        code = Fail(ExitCancelled, "interrupted; nothing was written");
    } else {
        // The module's file dialogs leave the process's current folder where
        // they browsed; the output's name is taken from the folder the
        // command started in.
        static WidePath startFolder;
        DWORD length = GetCurrentDirectoryW(DWORD(kWidePathSize), startFolder.text);
        code = Apply(o, &image);
        // GetCurrentDirectoryW returns 0 on failure and the needed size when the buffer is too
        // small; in both cases there is no folder to restore.
        if (length > 0 && length < kWidePathSize) SetCurrentDirectoryW(startFolder.text);
    }
    if (code == ExitDone) {
        char reason[512];
        ImageSaveOptions save;
        // A quality of 0 means none was given and keeps the default of ImageSaveOptions.
        if (o.quality) save.quality = o.quality;
        ImageStatus saved = SaveImageFile(o.output, image, reason, sizeof reason, Interrupted, save);
        if (saved == ImageAbandoned) code = Fail(ExitCancelled, "interrupted; nothing was written");
        else if (saved != ImageOk) code = Fail(ExitFileError, "%s", reason);
    }
    FreeImage(&image);
    return code;
}

}  // namespace

int RunApply(int argc, char** argv) {
    // One of --out-dir, --in-place, --format or --jobs selects the batch run; several inputs alone
    // do not.
    if (IsBatchApply(argc, argv)) return RunBatchApply(argc, argv);
    return RunImageCommand(ParseApply, argc, argv);
}

int RunEdit(int argc, char** argv) { return RunImageCommand(ParseEdit, argc, argv); }
