// apply over a set of images. The module runs on this thread, one image at a
// time, on the one loaded run copy: its filter state and its globals are the
// module's own, one for the process, and a full run already uses every core.
// Reading, decoding, encoding and writing, which take far longer than the
// filter, run on worker threads, N images at once; each worker hands its
// decoded image to this thread and writes it once it is filtered.
#include "host/commands/batch_command.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/commands/batch_inputs.h"
#include "host/commands/batch_progress.h"
#include "host/commands/check_command.h"
#include "host/commands/command_line.h"
#include "host/exit_codes.h"
#include "host/file_io.h"
#include "host/session/host_session.h"
#include "host/images/image_file.h"
#include "host/session/interrupt.h"
#include "host/session/run_copy.h"
#include "host/commands/settings_command.h"
#include "host/wide_text.h"

namespace {

constexpr int32_t kMaxJobs = MAXIMUM_WAIT_OBJECTS;
// What the images in flight may hold at once, by the estimate below: the
// host is a 32-bit process, and a photograph of 24 megapixels needs some
// 300 MB while it is decoded or encoded.
constexpr int64_t kMemoryBudget = int64_t(1536) << 20;
// Bytes an image needs while in flight, for each pixel: its four planes,
// three times over (the pixels, the codec's working copy, the encoded file).
constexpr int64_t kBytesPerPixel = 12;

struct BatchOptions {
    ApplyOptions image;       // the options a single apply takes too
    const char** inputs;
    int inputCount;
    const char* outDir;       // null: beside each input (--in-place)
    const char* format;       // null: each input's own where it can be written
    int32_t jobs;             // 0: one for every core
    bool inPlace;
};

bool Is(const char* a, const char* b) {
    return std::strcmp(a, b) == 0;
}

bool TakesValue(const char* arg) {
    static const char* const kWithValue[] = {"-r",     "-g",     "-b",        "-a",       "--ctl",  "--settings",
                                             "--module", "--area", "--threads", "--out-dir", "--format", "--jobs",
                                             "--quality"};
    for (const char* name : kWithValue)
        if (Is(arg, name)) return true;
    return false;
}

bool IsBatchOption(const char* arg) {
    return Is(arg, "--out-dir") || Is(arg, "--in-place") || Is(arg, "--format") || Is(arg, "--jobs");
}

int ParseJobs(const char* text, int32_t* jobs) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (!*text || *end || value < 1 || value > kMaxJobs)
        return Fail(ExitUsage, "apply: --jobs takes a number from 1 to %d", int(kMaxJobs));
    *jobs = int32_t(value);
    return ExitDone;
}

int ParseBatch(int argc, char** argv, BatchOptions* o) {
    std::memset(o, 0, sizeof *o);
    for (int32_t& value : o->image.slider) value = -1;
    o->inputs = static_cast<const char**>(std::calloc(size_t(argc) + 1, sizeof(const char*)));
    if (!o->inputs) return Fail(ExitFileError, "out of memory for the arguments");
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (Is(arg, "--help") || Is(arg, "-h")) return kShowHelp;
        if (arg[0] != '-' || arg[1] == 0) {
            o->inputs[o->inputCount++] = arg;
            continue;
        }
        if (Is(arg, "--in-place")) {
            o->inPlace = true;
            continue;
        }
        if (!IsBatchOption(arg)) {
            int code = ImageCommandOption("apply", argc, argv, &i, &o->image);
            if (code != ExitDone) return code;
            continue;
        }
        if (i + 1 >= argc) return Fail(ExitUsage, "%s needs a value", arg);
        const char* value = argv[++i];
        if (Is(arg, "--out-dir")) o->outDir = value;
        else if (Is(arg, "--format")) o->format = value;
        else if (ParseJobs(value, &o->jobs) != ExitDone) return ExitUsage;
    }
    if (o->image.dialog)
        return Fail(ExitUsage, "apply: --dialog shows the dialog over one image; a set runs without it");
    if (!o->outDir && !o->inPlace)
        return Fail(ExitUsage, "apply: many images need --out-dir D (or --in-place): apply IN... --out-dir D");
    if (o->inputCount == 0) return Fail(ExitUsage, "apply: no input images: apply IN... --out-dir D");
    for (int i = 0; i < kFormulaCount; ++i) o->image.typed[i] = o->image.formula[i] != nullptr;
    return ExitDone;
}

// The output folder, made with the folders above it when it is missing.
int MakeOutputFolder(const char* folder) {
    if (FolderExists(folder)) return ExitDone;
    if (FileExists(folder)) return Fail(ExitFileError, "cannot write into '%s': it is a file, not a folder", folder);
    WidePath wide;
    if (!ToWide(folder, &wide)) return Fail(ExitUsage, "the folder name '%s' is too long", folder);
    for (wchar_t* c = wide.text;; ++c) {
        bool end = *c == 0;
        if (!end && *c != L'/' && *c != L'\\') continue;
        if (c == wide.text || c[-1] == L':' || c[-1] == L'/' || c[-1] == L'\\') {
            if (end) break;
            continue;
        }
        wchar_t kept = *c;
        *c = 0;
        DWORD error = CreateDirectoryW(wide.text, nullptr) ? ERROR_SUCCESS : GetLastError();
        *c = kept;
        if (error != ERROR_SUCCESS && error != ERROR_ALREADY_EXISTS) {
            char text[200];
            SystemErrorText(error, text, sizeof text);
            return Fail(ExitFileError, "cannot make the folder '%s': %s", folder, text);
        }
        if (end) break;
    }
    return ExitDone;
}

// ---------------------------------------------------------------- memory

CRITICAL_SECTION budgetLock;
int64_t reservedBytes = 0;

uint32_t Big16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t Big32(const uint8_t* p) { return Big16(p) << 16 | Big16(p + 2); }
uint32_t Little32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The size a file's header claims, for the estimate only (the decoder checks
// everything); false when the first bytes do not tell.
bool ClaimedSize(const uint8_t* b, size_t n, int64_t* width, int64_t* height) {
    if (n >= 24 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0 && std::memcmp(b + 12, "IHDR", 4) == 0) {
        *width = Big32(b + 16);
        *height = Big32(b + 20);
        return true;
    }
    if (n >= 26 && b[0] == 'B' && b[1] == 'M') {
        *width = int32_t(Little32(b + 18));
        *height = int32_t(Little32(b + 22));
        if (*height < 0) *height = -*height;
        return *width > 0;
    }
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;
    // JPEG: the frame header, after the segments before it.
    for (size_t at = 2; at + 9 <= n;) {
        if (b[at] != 0xFF) return false;
        uint8_t marker = b[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            *height = Big16(b + at + 5);
            *width = Big16(b + at + 7);
            return true;
        }
        at += 2 + Big16(b + at + 2);
    }
    return false;
}

int64_t EstimatedBytes(const char* path) {
    const int64_t most = kMaxImagePixels * kBytesPerPixel;
    WidePath wide;
    if (!ToWide(path, &wide)) return 0;
    HANDLE file = CreateFileW(wide.text, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    constexpr DWORD kHeadBytes = 256 * 1024;
    auto* head = static_cast<uint8_t*>(std::malloc(kHeadBytes));
    DWORD got = 0, high = 0;
    DWORD low = GetFileSize(file, &high);
    bool read = head && low != INVALID_FILE_SIZE && ReadFile(file, head, kHeadBytes, &got, nullptr);
    CloseHandle(file);
    int64_t width = 0, height = 0;
    int64_t bytes = !read ? 0
                    : ClaimedSize(head, got, &width, &height) ? width * height * kBytesPerPixel
                                                              : (int64_t(high) << 32 | low) * kBytesPerPixel;
    std::free(head);
    return bytes < 0 || bytes > most ? most : bytes;
}

volatile long stopSet = 0;

bool Stopping() {
    return interruptRequested != 0 || stopSet != 0;
}

// Waits until the images in flight leave room for `bytes` (one image always
// goes); false when the set stops meanwhile.
bool Reserve(int64_t bytes) {
    for (;;) {
        EnterCriticalSection(&budgetLock);
        bool room = reservedBytes == 0 || reservedBytes + bytes <= kMemoryBudget;
        if (room) reservedBytes += bytes;
        LeaveCriticalSection(&budgetLock);
        if (room) return true;
        if (Stopping()) return false;
        Sleep(5);
    }
}

void Release(int64_t bytes) {
    EnterCriticalSection(&budgetLock);
    reservedBytes -= bytes;
    LeaveCriticalSection(&budgetLock);
}

// ---------------------------------------------------------------- workers

enum Verdict {
    VerdictWrite,   // filtered: write it
    VerdictFailed,  // this image failed; `reason` says why
    VerdictDrop,    // the set stops: write nothing more
};

struct Job {
    HANDLE thread;
    DWORD threadId;
    HANDLE ready;      // worker to filter thread: `item` is decoded, or -1: the worker ended
    HANDLE filtered;   // filter thread to worker: `verdict` is given
    int item;
    Image image;
    Verdict verdict;
    char reason[512];
    bool ended;
};

BatchPlan plan;
volatile long nextItem = 0;
// The workers while they run, for EndSetAtOnce.
Job* liveJobs = nullptr;
int liveJobCount = 0;
ImageSaveOptions saveOptions;  // the JPEG quality, and PNG threads shared out among the jobs

void WriteImage(Job* job, const BatchItem& item) {
    char reason[512];
    ImageStatus saved = SaveImageFile(item.output, job->image, reason, sizeof reason, Stopping, saveOptions);
    if (saved == ImageOk) {
        CountSetImage(false);
    } else if (saved != ImageAbandoned) {
        SetMessage("%s", reason);
        CountSetImage(true);
    }
}

DWORD WINAPI WorkerMain(void* context) {
    Job* job = static_cast<Job*>(context);
    while (!Stopping()) {
        long index = InterlockedIncrement(&nextItem) - 1;
        if (index >= plan.count) break;
        const BatchItem& item = plan.items[index];
        int64_t bytes = EstimatedBytes(item.input);
        if (!Reserve(bytes)) break;
        char reason[512];
        Image image;
        ImageStatus loaded = LoadImageFile(item.input, &image, reason, sizeof reason);
        if (loaded != ImageOk) {
            if (!Stopping()) {
                SetMessage("%s", reason);
                CountSetImage(true);
            }
            Release(bytes);
            continue;
        }
        job->item = int(index);
        job->image = image;
        SetEvent(job->ready);
        WaitForSingleObject(job->filtered, INFINITE);
        if (job->verdict == VerdictWrite) {
            WriteImage(job, item);
        } else if (job->verdict == VerdictFailed) {
            SetMessage("%s", job->reason);
            CountSetImage(true);
        }
        FreeImage(&job->image);
        Release(bytes);
    }
    job->item = -1;
    SetEvent(job->ready);
    return 0;
}

// ---------------------------------------------------------------- the filter

HostSession session;
bool filteredBefore = false;
int fatalCode = ExitDone;      // the set stopped: the module failed, or the filter was cancelled
char fatalReason[512];

bool AreaFits(const ApplyOptions& o, const Image& image, HostRect* selection, char* reason, size_t size,
              const char* path) {
    *selection = HostRect{0, 0, int16_t(image.height), int16_t(image.width)};
    if (!o.hasArea) return true;
    const int32_t* a = o.area;
    if (a[0] >= a[2] || a[1] >= a[3] || a[2] > image.height || a[3] > image.width) {
        std::snprintf(reason, size, "'%s': --area %d,%d,%d,%d lies outside the %d x %d image", path, int(a[0]),
                      int(a[1]), int(a[2]), int(a[3]), int(image.width), int(image.height));
        return false;
    }
    *selection = HostRect{int16_t(a[0]), int16_t(a[1]), int16_t(a[2]), int16_t(a[3])};
    return true;
}

Verdict FilterImage(const BatchOptions& o, Job* job) {
    if (Stopping()) return VerdictDrop;
    const BatchItem& item = plan.items[job->item];
    HostRect selection;
    if (!AreaFits(o.image, job->image, &selection, job->reason, sizeof job->reason, item.input)) return VerdictFailed;
    bool whole = selection.top == 0 && selection.left == 0 && selection.bottom == job->image.height &&
                 selection.right == job->image.width;
    SetUpBlock(&session, &job->image, selection, !whole);
    session.repeat = filteredBefore;
    char message[512];
    int code = RunFilterProtocol(&session, message, sizeof message);
    filteredBefore = true;
    if (code == ExitDone) {
        if (session.fault[0]) SetMessage("warning: '%s': %s", item.input, session.fault);
        return VerdictWrite;
    }
    if (!interruptRequested) {
        fatalCode = code;
        std::snprintf(fatalReason, sizeof fatalReason, "'%s': %s", item.input, message);
        InterlockedExchange(&stopSet, 1);
    }
    return VerdictDrop;
}

// Hands each decoded image through the filter until every worker has ended.
void FilterSet(const BatchOptions& o, Job* jobs, int count) {
    for (;;) {
        HANDLE waits[kMaxJobs];
        int owner[kMaxJobs];
        int live = 0;
        for (int j = 0; j < count; ++j)
            if (!jobs[j].ended) {
                waits[live] = jobs[j].ready;
                owner[live++] = j;
            }
        if (live == 0) return;
        DWORD woke = WaitForMultipleObjects(DWORD(live), waits, FALSE, 200);
        ShowSetProgress();
        if (woke >= WAIT_OBJECT_0 + DWORD(live)) continue;
        Job* job = &jobs[owner[woke - WAIT_OBJECT_0]];
        if (job->item < 0) {
            job->ended = true;
            continue;
        }
        job->verdict = FilterImage(o, job);
        SetEvent(job->filtered);
    }
}

int RunJobs(const BatchOptions& o, int jobCount) {
    Job* jobs = static_cast<Job*>(std::calloc(size_t(jobCount), sizeof(Job)));
    if (!jobs) return Fail(ExitFileError, "out of memory for the workers");
    int started = 0;
    for (; started < jobCount; ++started) {
        Job& job = jobs[started];
        job.ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        job.filtered = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        job.thread = job.ready && job.filtered ? CreateThread(nullptr, 0, WorkerMain, &job, 0, &job.threadId) : nullptr;
        if (!job.thread) {
            if (job.ready) CloseHandle(job.ready);
            if (job.filtered) CloseHandle(job.filtered);
            break;
        }
    }
    int code = ExitDone;
    liveJobs = jobs;
    liveJobCount = started;
    if (started == 0) code = Fail(ExitFileError, "no worker thread could be started");
    else FilterSet(o, jobs, started);
    for (int j = 0; j < started; ++j) WaitForSingleObject(jobs[j].thread, INFINITE);
    liveJobs = nullptr;
    liveJobCount = 0;
    for (int j = 0; j < started; ++j) {
        CloseHandle(jobs[j].thread);
        CloseHandle(jobs[j].ready);
        CloseHandle(jobs[j].filtered);
    }
    std::free(jobs);
    return code;
}

int32_t DefaultJobs() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    int32_t cores = info.dwNumberOfProcessors > 0 ? int32_t(info.dwNumberOfProcessors) : 1;
    return cores < kMaxJobs ? cores : kMaxJobs;
}

RunCopy batchCopy;

void RemoveBatchCopy() {
    RemoveRunCopy(&batchCopy);
}

// Before the process ends on its own (the module crashed, or it did not
// answer Ctrl-C): the workers abandon what they have not yet put in place
// and end, so that no temporary file stays, and the run copy goes.
void EndSetAtOnce() {
    constexpr DWORD kEndMilliseconds = 3000;
    InterlockedExchange(&stopSet, 1);
    HANDLE threads[kMaxJobs];
    DWORD count = 0;
    for (int j = 0; liveJobs && j < liveJobCount; ++j) {
        liveJobs[j].verdict = VerdictDrop;
        SetEvent(liveJobs[j].filtered);
        if (liveJobs[j].threadId != GetCurrentThreadId()) threads[count++] = liveJobs[j].thread;
    }
    if (count) WaitForMultipleObjects(count, threads, TRUE, kEndMilliseconds);
    RemoveBatchCopy();
}

int RunSet(const BatchOptions& o) {
    char modulePath[MAX_PATH];
    ModulePathOrDefault(o.image.module, modulePath, sizeof modulePath);
    RunOverrides overrides;
    for (int i = 0; i < kFormulaCount; ++i) overrides.formula[i] = o.image.formula[i];
    for (int i = 0; i < kSliderCount; ++i) overrides.slider[i] = o.image.slider[i];
    char reason[512];
    int code = MakeRunCopy(modulePath, overrides, &batchCopy, reason, sizeof reason);
    if (code != ExitDone) return Fail(code, "%s", reason);
    crashCleanup = EndSetAtOnce;
    interruptCleanup = EndSetAtOnce;
    static FormulaOrigins origins;
    DescribeOrigins(o.image.typed, o.image.settings, &origins);
    code = CheckFormulas(o.image.formula, modulePath, origins.origin);
    if (code == ExitDone && interruptRequested) code = Fail(ExitCancelled, "interrupted; nothing was written");
    if (code == ExitDone) {
        code = OpenSession(&session, batchCopy.path, nullptr, nullptr, reason, sizeof reason, modulePath);
        if (code != ExitDone) Fail(code, "%s", reason);
    }
    if (code == ExitDone) {
        session.quiet = true;
        int32_t jobs = o.jobs ? o.jobs : DefaultJobs();
        if (jobs > plan.count) jobs = plan.count;
        if (o.image.quality) saveOptions.quality = o.image.quality;
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        saveOptions.threads = jobs > 1 ? int(system.dwNumberOfProcessors + jobs - 1) / jobs : 0;
        InitializeCriticalSection(&budgetLock);
        StartSetProgress(plan.count, !o.image.quiet);
        code = RunJobs(o, jobs);
        double seconds = EndSetProgress();
        CloseSession(&session);
        if (code == ExitDone) {
            int32_t written = SetImagesWritten(), failed = SetImagesFailed();
            int32_t left = plan.count - written - failed;
            if (fatalCode != ExitDone) Fail(fatalCode, "%s", fatalReason);
            char counts[160];
            std::snprintf(counts, sizeof counts, "%d of %d images written, %d failed", int(written), int(plan.count),
                          int(failed));
            if (interruptRequested) Fail(ExitCancelled, "interrupted: %s, %d not written", counts, int(left));
            else if (fatalCode != ExitDone) Fail(fatalCode, "stopped: %s, %d not written", counts, int(left));
            else Fail(ExitDone, "%s (%.1f s)", counts, seconds);
            code = fatalCode != ExitDone ? fatalCode : interruptRequested ? ExitCancelled
                                                     : failed ? ExitFileError : ExitDone;
        }
    }
    RemoveBatchCopy();
    crashCleanup = nullptr;
    interruptCleanup = nullptr;
    return code;
}

}  // namespace

bool IsBatchApply(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        if (IsBatchOption(argv[i])) return true;
        if (TakesValue(argv[i])) ++i;
    }
    return false;
}

int RunBatchApply(int argc, char** argv) {
    BatchOptions o;
    int code = ParseBatch(argc, argv, &o);
    if (code == ExitDone && o.image.settings)
        code = TakeSettingsFile(o.image.settings, o.image.formula, o.image.slider);
    if (code == ExitDone) code = ExpandInputs(o.inputs, o.inputCount, &plan);
    if (code == ExitDone) code = PlanOutputs(&plan, o.outDir, o.format, o.inPlace);
    if (code == ExitDone && o.outDir) code = MakeOutputFolder(o.outDir);
    if (code == ExitDone) {
        LimitModuleThreads(o.image.threads);
        ProgramName();  // its text is settled before the workers print
        code = interruptRequested ? Fail(ExitCancelled, "interrupted; nothing was written") : RunSet(o);
    }
    FreePlan(&plan);
    std::free(o.inputs);
    return code;
}
