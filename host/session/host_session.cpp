// Loading a filter module and driving its selectors: parameters, prepare,
// start, continue while areas are requested, finish.
#include "host/session/host_session.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>

#include "records/filter_state.h"
#include "files/filter_maker.h"
#include "platform/worker_threads.h"
#include "host/session/callbacks.h"
#include "host/commands/command_line.h"
#include "host/session/host_window.h"
#include "host/session/interrupt.h"
#include "host/session/module_file.h"
#include "host/exit_codes.h"
#include "host/file_io.h"
#include "host/session/pe_file.h"
#include "host/wide_text.h"
#include "host/session/progress.h"

// CallSelector sets this before each entry call and leaves it set afterwards, so the crash filter
// can still find the module to free between selectors; UnloadFilterModule clears it when it names
// the session being unloaded.
HostSession* activeSession = nullptr;
void (*crashCleanup)() = nullptr;

namespace {

// Indexed by the selector's value, so a name's place matters. The assertion checks only the count,
// not the order.
constexpr const char* kSelectorNames[] = {"about", "parameters", "prepare", "start", "continue", "finish"};
static_assert(std::size(kSelectorNames) == SelFinish + 1, "one name per selector, in order");

// 1 only while CallSelector is inside the module's entry point; a crash there skips the reset,
// which is how the crash filter knows whom to name.
volatile long insideModule = 0;

// Last stop for an exception nobody handled. The message is flushed by hand because
// TerminateProcess does not flush the stream buffers, and the final return only satisfies the
// signature.
LONG WINAPI ModuleCrashFilter(EXCEPTION_POINTERS* info) {
    EndProgress();
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    std::fprintf(stderr, "%s: the %s crashed (exception 0x%08lX at address %p)\n", ProgramName(),
                 insideModule ? "filter module" : "host", (unsigned long)record->ExceptionCode,
                 record->ExceptionAddress);
    std::fflush(stderr);
    // Windows does not let the file of a loaded library be deleted, so the module is freed before
    // crashCleanup removes a run copy.
    if (activeSession && activeSession->module) {
        FreeLibrary(static_cast<HMODULE>(activeSession->module));
        activeSession->module = nullptr;
    }
    if (crashCleanup) crashCleanup();
    RecordOutcome(ExitModuleError);
    TerminateProcess(GetCurrentProcess(), ExitModuleError);
    return EXCEPTION_EXECUTE_HANDLER;
}

const char* SelectorName(int16_t selector) {
    return selector >= 0 && selector <= SelFinish ? kSelectorNames[selector] : "unknown";
}

// Turns a selector's non-zero result into an exit code and message.
int Outcome(HostSession* s, int16_t selector, int16_t result, char* message, size_t size) {
    // A cancelled result has two sources: when advanceState left a fault text, the run failed and
    // counts as a module error; with the text empty, somebody stopped it.
    if (result == ResultCancelled) {
        if (s->fault[0]) {
            std::snprintf(message, size, "the filter stopped at %s: %s", SelectorName(selector), s->fault);
            return ExitModuleError;
        }
        std::snprintf(message, size, "%s", interruptRequested ? "interrupted; nothing was written"
                                      : selector == SelContinue ? "the filter was aborted; nothing was written"
                                                                : "the filter was cancelled; nothing was written");
        return ExitCancelled;
    }
    std::snprintf(message, size, "the module failed at %s: result %d (%s)", SelectorName(selector), int(result),
                  ResultMeaning(result));
    return ExitModuleError;
}

int Interrupted(char* message, size_t size) {
    std::snprintf(message, size, "interrupted; nothing was written");
    return ExitCancelled;
}

bool AreaRequested(const HostRect& r) {
    return RectWidth(&r) > 0 && RectHeight(&r) > 0;
}

// Each turn delivers the areas, calls continue, checks the output buffer and writes it back. The
// module ends the loop by leaving both rectangles empty; if start already did so, no continue is
// called and the run still succeeds.
int RunContinues(HostSession* s, char* message, size_t size) {
    HostFilterBlock& b = s->block;
    while (AreaRequested(b.inArea) || AreaRequested(b.outArea)) {
        if (interruptRequested) return Interrupted(message, size);
        const Fixed one = LongToFixed(1);
        if (DeliverRequestedAreas(s, one, one, message, size) != DeliverOk) return ExitModuleError;
        LARGE_INTEGER from, to, frequency;
        QueryPerformanceCounter(&from);
        int16_t result = CallSelector(s, SelContinue, &b);
        QueryPerformanceCounter(&to);
        QueryPerformanceFrequency(&frequency);
        // Only the entry call is timed, not the delivery or the write-back. The turns add up:
        // 5,000,000 ticks at 10,000,000 per second add 0.5 seconds.
        s->continueSeconds += double(to.QuadPart - from.QuadPart) / double(frequency.QuadPart);
        EndProgress();
        // Checked before the result, so an overrun is reported whatever the module returned, and
        // before the write-back, so such a buffer never reaches the image. With stride 304 and 300
        // bytes a row, the 4 bytes after each row must be unchanged.
        if (!PaddingIntact(s->out)) {
            std::snprintf(message, size, "the module wrote past the rows of its output buffer (stride %d, row %d bytes)",
                          int(s->out.stride), int(s->out.rowBytes));
            return ExitModuleError;
        }
        if (result != ResultDone) return Outcome(s, SelContinue, result, message, size);
        Image* image = s->image;
        // The image in memory changes turn by turn, so a run stopped in a later turn leaves it
        // partly filtered.
        WriteBackArea(s->out, s->selection, image->pixels, image->width, image->height, image->planes);
    }
    return ExitDone;
}

// The width of code a module file holds, from its header's machine field.
const char* ModuleWidth(const uint8_t* bytes, size_t size) {
    // The offset of the PE header sits in bytes 0x3C to 0x3F, so a shorter file has none. This
    // also keeps size - 6 below from wrapping round.
    if (size < 0x40) return "";
    uint32_t pe = uint32_t(bytes[0x3C]) | uint32_t(bytes[0x3D]) << 8 | uint32_t(bytes[0x3E]) << 16 |
                  uint32_t(bytes[0x3F]) << 24;
    // The machine field takes bytes pe + 4 and pe + 5; at the largest offset let through, size -
    // 6, the second is the file's last byte.
    if (pe > size - 6) return "";
    uint16_t machine = uint16_t(bytes[pe + 4] | bytes[pe + 5] << 8);
    // The trailing space belongs to the word, so that "%smodule" reads well with a width and
    // without one.
    return machine == IMAGE_FILE_MACHINE_I386 ? "32-bit " : machine == IMAGE_FILE_MACHINE_AMD64 ? "64-bit " : "";
}

int LoadFilterModule(const char* path, const char* shownPath, HostSession* session, char* reason,
                     size_t reasonSize) {
    session->module = nullptr;
    session->entry = nullptr;
    // Read first, so that a file that is no filter is refused for what it is
    // and not loaded at all.
    uint8_t* bytes = nullptr;
    size_t size = 0;
    PeModule file;
    const int read = ReadModuleFile(path, &bytes, &size, &file, reason, reasonSize);
    if (read != ExitDone) return read;
    // Worked out while the bytes are still there, for the layout message further down. The parsed
    // record points into those bytes and must not be used once they are freed.
    char width[16];
    std::snprintf(width, sizeof width, "%s", ModuleWidth(bytes, size));
    std::free(bytes);
    WidePath given, full;
    DWORD length = 0;
    if (ToFilePath(path, &given)) {
        // A path to a file named like a device is whole already, and the
        // full path the system would make of it names the device.
        if (IsDeviceName(path)) {
            full = given;
            length = DWORD(wcslen(full.text));
        } else {
            length = GetFullPathNameW(given.text, DWORD(kWidePathSize), full.text, nullptr);
        }
    }
    // One test for three failures: length is still 0 when the path could not be converted, 0 when
    // the system call failed, and the size needed when the buffer was too small.
    if (length == 0 || length >= kWidePathSize) {
        std::snprintf(reason, reasonSize, "cannot load the module '%s': the path is too long", shownPath);
        return ExitModuleError;
    }
    // Keeps the system from opening error boxes for a failed load or a crash, which would hold up
    // a run until somebody closed them.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // This flag makes the system look for imported libraries in the module's own folder first, and
    // it is defined only for a full path, hence the work above.
    HMODULE module = LoadLibraryExW(full.text, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        DWORD error = GetLastError();
        char text[200];
        SystemErrorText(error, text, sizeof text);
        if (error == ERROR_MOD_NOT_FOUND) std::snprintf(text, sizeof text, "a library it imports was not found");
        // ReadModuleFile has already refused a file of the wrong width, so this error is put down
        // to the layout. For a 64-bit file the text reads "it is not a loadable 64-bit module: ...
        // (error 193)".
        if (error == ERROR_BAD_EXE_FORMAT)
            std::snprintf(text, sizeof text, "it is not a loadable %smodule: the system refuses its layout (error %u)",
                          width, unsigned(error));
        std::snprintf(reason, reasonSize, "cannot load the module '%s': %s", shownPath, text);
        return ExitModuleError;
    }
    FARPROC entry = GetProcAddress(module, "ENTRYPOINT1");
    if (!entry) {
        FreeLibrary(module);
        std::snprintf(reason, reasonSize, "the module '%s' has no entry point ENTRYPOINT1", shownPath);
        return ExitModuleError;
    }
    session->module = module;
    session->entry = reinterpret_cast<EntryPointProc>(reinterpret_cast<void*>(entry));
    // Set after the load, so it replaces a filter the module may have installed while loading. It
    // holds for the whole process and is not taken back on unload.
    SetUnhandledExceptionFilter(ModuleCrashFilter);
    return ExitDone;
}

// Clearing the handle makes a second call skip FreeLibrary, and clearing activeSession keeps the
// crash filter away from a session that is gone.
void UnloadFilterModule(HostSession* session) {
    ReleaseAreaBuffers(session);
    if (session->module) FreeLibrary(static_cast<HMODULE>(session->module));
    session->module = nullptr;
    session->entry = nullptr;
    if (activeSession == session) activeSession = nullptr;
}

// The module keeps its working record in the state its data slot leads to;
// the values go in as a user would type them into the dialog.
void PutStartValues(HostSession* s) {
    // The slot holds an address as a number, and the record behind it is changed in place, so
    // FilterState must match the module's own layout. Nothing happens while either pointer is
    // null.
    auto* state = reinterpret_cast<FilterState*>(uintptr_t(s->dataSlot));
    if (state && state->paramsRef) PutRunValues(*s->startValues, state->paramsRef);
}

}  // namespace

// Codes without a text of their own share one static buffer, so the returned string must be used
// before the next call.
const char* ResultMeaning(int16_t result) {
    switch (result) {
    case ResultNoMemory: return "out of memory or no parameter record";
    case ResultBadSelector: return "selector not supported";
    default: break;
    }
    static char text[32];
    std::snprintf(text, sizeof text, "module error %d", int(result));
    return text;
}

int OpenSession(HostSession* session, const char* modulePath, const char* windowTitle, const Image* shown,
                char* reason, size_t reasonSize, const char* shownPath) {
    std::memset(session, 0, sizeof *session);
    // Points at the field, not at its value, so a window opened later is seen through it. The
    // session must therefore stay at its address while in use.
    session->about.hostWindowRef = &session->hostWindow;
    // A thread that already owns windows cannot change its desktop, so this comes before the
    // module is loaded and before the host window is made.
    if (windowTitle) UseDesktopThatShows();
    int code = LoadFilterModule(modulePath, shownPath ? shownPath : modulePath, session, reason, reasonSize);
    if (code != ExitDone || !windowTitle) return code;
    session->hostWindow = CreateHostWindow(shown, windowTitle);
    if (session->hostWindow) return ExitDone;
    UnloadFilterModule(session);
    std::snprintf(reason, reasonSize, "no window could be opened; this needs a display");
    return ExitUsage;
}

void CloseSession(HostSession* session) {
    UnloadFilterModule(session);
    DestroyHostWindow(session->hostWindow);
    session->hostWindow = nullptr;
}

// Resets the block and the fault text but not the data slot, so a repeat run finds what the module
// stored earlier. The image is only borrowed and must outlive the run.
void SetUpBlock(HostSession* session, Image* image, const HostRect& selection, bool hasSelection) {
    session->image = image;
    session->selection = selection;
    session->fault[0] = 0;
    HostFilterBlock& b = session->block;
    std::memset(&b, 0, sizeof b);
    b.abortQuery = AbortQueryCallback;
    b.progressReport = ProgressReportCallback;
    b.advanceState = AdvanceStateCallback;
    b.showPixels = ShowPixelsCallback;
    b.planeCount = int16_t(image->planes);
    b.filterArea = selection;
    b.hasMask = hasSelection ? 1 : 0;
    b.isFloatingSel = 0;
    b.colorMode = kColorModeRgb;
    b.hostWindowRef = &session->hostWindow;
    b.inSampleRate = LongToFixed(1);
    b.maskSampleRate = LongToFixed(1);
    // A fourth plane is taken as alpha: 4 planes set all three flags to 1, 3 planes leave them 0.
    int16_t alpha = image->planes == 4 ? 1 : 0;
    b.alphaFlagA = alpha;
    b.alphaFlagB = alpha;
    b.alphaFlagC = alpha;
}

// The block is untyped because the about selector takes a different record from the others. The
// result starts at 0, which is what a module that never writes it returns, and the data slot goes
// by address so that the module can keep its state between calls.
int16_t CallSelector(HostSession* session, int16_t selector, void* block) {
    int16_t result = 0;
    activeSession = session;
    InterlockedExchange(&insideModule, 1);
    session->entry(selector, block, &session->dataSlot, &result);
    InterlockedExchange(&insideModule, 0);
    return result;
}

// Any failure or interrupt returns at once, with no later selector called.
int RunFilterProtocol(HostSession* s, char* message, size_t size) {
    message[0] = 0;
    s->continueSeconds = 0;
    StartProgress(!s->quiet);
    for (int16_t selector : {int16_t(SelParameters), int16_t(SelPrepare), int16_t(SelStart)}) {
        if (interruptRequested) return Interrupted(message, size);
        // Skips the start values as well, since they are put in only after a parameters call.
        if (selector == SelParameters && s->repeat) continue;
        int16_t result = CallSelector(s, selector, &s->block);
        if (result != ResultDone) return Outcome(s, selector, result, message, size);
        // The values must go in after parameters, once the module has its record, and before
        // prepare works with it.
        if (selector == SelParameters && s->startValues) PutStartValues(s);
    }
    int code = RunContinues(s, message, size);
    if (code != ExitDone) return code;
    int16_t result = CallSelector(s, SelFinish, &s->block);
    if (result != ResultDone) return Outcome(s, SelFinish, result, message, size);
    return ExitDone;
}

// Needs no SetUpBlock: OpenSession has already linked the about record to the host window.
int RunAboutSelector(HostSession* s, char* message, size_t size) {
    message[0] = 0;
    int16_t result = CallSelector(s, SelAbout, &s->about);
    if (result == ResultDone) return ExitDone;
    return Outcome(s, SelAbout, result, message, size);
}

void LimitModuleThreads(int32_t count) {
    if (count <= 0) {
        // The module takes every core when the variable holds anything else.
        wchar_t wide[64];
        // At most 63 UTF-16 units get this far, at no more than 3 bytes each in UTF-8: 189 and the
        // terminator fit.
        char text[256];
        DWORD length = GetEnvironmentVariableW(L"CORVELLA_THREADS", wide, DWORD(std::size(wide)));
        if (length >= std::size(wide) || !ToUtf8(wide, text, sizeof text)) std::strcpy(text, "...");
        int32_t limit = 0;
        // The warning is given once per process, however often the limit is set.
        static bool told = false;
        if (length > 0 && !told && !ParseThreadLimit(text, &limit)) {
            told = true;
            Fail(ExitDone, "warning: %s=%s is no number from 1 to %d; the module uses every core", kThreadLimitVariable,
                 text, int(kMaxWorkers));
        }
        return;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%d", int(count));
    // Changes this process's own environment, which the module loaded into it shares, so it must
    // come before the run it is meant for.
    SetEnvironmentVariableA(kThreadLimitVariable, text);
}
