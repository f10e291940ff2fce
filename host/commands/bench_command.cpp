// The host's `bench` command: times, in process, the compile of each formula
// of a set and the full run (the continue selector) of the module over a
// generated image, and prints ns per pixel, Mpixel/s and a hash of each
// output (bench/reference_loop.c computes the same image and hashes).
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler/compiler.h"
#include "compiler/translation.h"
#include "records/filter_state.h"
#include "host/commands/check_command.h"
#include "host/commands/command_line.h"
#include "host/commands/commands.h"
#include "host/exit_codes.h"
#include "host/file_io.h"
#include "host/session/host_session.h"
#include "host/session/run_copy.h"
#include "platform/worker_threads.h"

namespace {

constexpr int kNameSize = 32;
constexpr int kLongFormulaLength = 1023;
constexpr int32_t kBenchPlanes = 3;
// Fixed, so that the figures do not depend on the module's stored filter:
// map 0 is the falling ramp 255 - n (ctl(0) = 0, ctl(1) = 255).
constexpr int32_t kBenchSliders[kSliderCount] = {0, 255, 0, 0, 0, 0, 0, 0};

struct BenchFormula {
    char name[kNameSize];
    char text[kFormulaFieldSize];
};

// What the bench finds of one formula.
struct FormulaFigures {
    double compileUs;
    int32_t length;    // bytes of its code
    double seconds;    // the best run
    uint64_t hash;     // of the output
};

struct BenchSet {
    BenchFormula formulas[kMaxBenchFormulas];
    int count;
};

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return double(to.QuadPart - from.QuadPart) / double(frequency.QuadPart);
}

bool AddFormula(BenchSet* o, const char* name, const char* text) {
    if (o->count == kMaxBenchFormulas) return Fail(ExitUsage, "bench: at most %d formulas", kMaxBenchFormulas), false;
    if (std::strlen(name) >= kNameSize || std::strlen(text) >= kFormulaFieldSize)
        return Fail(ExitUsage, "bench: the name or formula '%s' is too long", name), false;
    BenchFormula& f = o->formulas[o->count++];
    std::strcpy(f.name, name);
    std::strcpy(f.text, text);
    return true;
}

// One formula a line: a name, white space, the formula; '#' starts a comment line.
int ReadFormulaFile(const char* path, BenchSet* o) {
    FILE* file = std::fopen(path, "rb");
    if (!file) return Fail(ExitFileError, "bench: cannot open the formula list '%s'", path);
    char line[kFormulaFieldSize + kNameSize + 8];
    int number = 0, code = ExitDone;
    while (code == ExitDone && std::fgets(line, sizeof line, file)) {
        ++number;
        line[std::strcspn(line, "\r\n")] = 0;
        char* p = line;
        while (std::isspace(uint8_t(*p))) ++p;
        if (*p == 0 || *p == '#') continue;
        char* name = p;
        while (*p && !std::isspace(uint8_t(*p))) ++p;
        if (*p) *p++ = 0;
        while (std::isspace(uint8_t(*p))) ++p;
        if (*p == 0) code = Fail(ExitUsage, "bench: %s:%d: a name without a formula", path, number);
        else if (!AddFormula(o, name, p)) code = ExitUsage;
    }
    std::fclose(file);
    if (code == ExitDone && o->count == 0) code = Fail(ExitUsage, "bench: '%s' holds no formulas", path);
    return code;
}

// The formulas of the lists and -f pairs, in the order given.
int CollectFormulas(const BenchOptions& o, BenchSet* set) {
    set->count = 0;
    for (int i = 0; i < o.sourceCount; ++i) {
        const BenchSource& source = o.sources[i];
        if (source.list) {
            int code = ReadFormulaFile(source.list, set);
            if (code != ExitDone) return code;
            continue;
        }
        const char* equals = std::strchr(source.pair, '=');
        char name[kNameSize] = {};
        std::snprintf(name, sizeof name, "%.*s", int(equals - source.pair), source.pair);
        if (!AddFormula(set, name, equals + 1)) return ExitUsage;
    }
    return ExitDone;
}

// A deterministic image with smooth areas, edges and noise.
void FillImage(Image* image) {
    uint8_t* p = image->pixels;
    for (int32_t y = 0; y < image->height; ++y)
        for (int32_t x = 0; x < image->width; ++x)
            for (int32_t z = 0; z < image->planes; ++z) {
                uint32_t hash = (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u) ^ (uint32_t(z) * 83492791u);
                *p++ = uint8_t(((x + y * 2) * (z + 1) + (hash >> 28)) & 0xFF);
            }
}

// FNV-1a, 64 bits, as bench/reference_loop.c computes it.
uint64_t HashBytes(const uint8_t* bytes, size_t count) {
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

// Average time in microseconds to compile one formula and translate its
// routine and its body for the row routines, as the module does for each
// formula, over at least 50 ms.
double CompileMicroseconds(void* tables, const char* text, int32_t* length, bool* ok) {
    static uint8_t code[kCodeBufferSize];
    static EmittedCode emitted;
    static uint8_t translation[kTranslationCapacity];
    static uint8_t body[kTranslationCapacity];
    const EmittedCode* const records[kFormulaCount] = {&emitted};
    LARGE_INTEGER from, to;
    QueryPerformanceCounter(&from);
    int runs = 0;
    do {
        int32_t start = 0, end = int32_t(std::strlen(text)), capacity = kCodeBufferSize;
        uint8_t reads = 0;
        *ok = CompileAndRecord(tables, text, &start, &end, code, &capacity, &emitted) == 0 &&
              TranslateRoutine(&emitted, code, translation, kTranslationCapacity) > 0 &&
              TranslateRowBody(&emitted, code, PlanRowLayout(records), 0, body, kTranslationCapacity, &reads) > 0;
        *length = capacity;
        ++runs;
        QueryPerformanceCounter(&to);
    } while (Seconds(from, to) < 0.05 || runs < 20);
    return Seconds(from, to) * 1e6 / runs;
}

// A well-formed formula of exactly 1023 characters whose code fits the
// buffer, so that the whole text is compiled: numbers, names, calls, spaces.
void BuildLongFormula(char* text) {
    static const char* const kTerms[] = {"(123456789 - g) * 987654321", "max(0x7FFF, 12345678)",
                                         "(r + 0x1234567) / 1234567", "abs(b - 0777777)"};
    int length = 0, k = 0;
    while (true) {
        const char* term = kTerms[k % (sizeof kTerms / sizeof kTerms[0])];
        int termLength = int(std::strlen(term));
        if (length + termLength + 3 > kLongFormulaLength) break;
        if (length) {
            std::memcpy(text + length, k % 2 ? " + " : " ^ ", 3);
            length += 3;
        }
        std::memcpy(text + length, term, termLength);
        length += termLength;
        ++k;
    }
    while (length < kLongFormulaLength) text[length++] = ' ';
    text[length] = 0;
}

// The module, loaded once for the whole bench as a host keeps a filter
// loaded between its runs: the run copy of the first formula, each run with
// its own formula put into the record after the parameters selector, as the
// editor's values are. So the module's worker threads start in the first
// run only, and the later runs find them idle and wake them.
struct BenchModule {
    RunCopy copy;
    HostSession session;
    RunOverrides values;
};

void ValuesOf(const BenchFormula& f, RunOverrides* values) {
    *values = RunOverrides{};
    for (int p = 0; p < kBenchPlanes; ++p) values->formula[p] = f.text;
    for (int i = 0; i < kSliderCount; ++i) values->slider[i] = kBenchSliders[i];
}

int OpenBenchModule(const char* modulePath, const BenchFormula& first, BenchModule* m) {
    ValuesOf(first, &m->values);
    char reason[512];
    int code = MakeRunCopy(modulePath, m->values, &m->copy, reason, sizeof reason);
    if (code != ExitDone) return Fail(code, "%s", reason);
    code = OpenSession(&m->session, m->copy.path, nullptr, nullptr, reason, sizeof reason, modulePath);
    if (code != ExitDone) {
        RemoveRunCopy(&m->copy);
        return Fail(code, "%s", reason);
    }
    m->session.quiet = true;
    m->session.startValues = &m->values;
    return ExitDone;
}

void CloseBenchModule(BenchModule* m) {
    CloseSession(&m->session);
    RemoveRunCopy(&m->copy);
}

// Times the continue selector of one run of the formula over the image, in
// seconds; the other selectors and the host's copying are not counted. The
// run starts from the input; the image holds its output afterwards.
int TimeRun(BenchModule* m, const BenchFormula& f, const uint8_t* input, Image* image, double* seconds) {
    ValuesOf(f, &m->values);
    std::memcpy(image->pixels, input, size_t(image->width) * image->height * image->planes);
    HostRect whole{0, 0, int16_t(image->height), int16_t(image->width)};
    SetUpBlock(&m->session, image, whole, false);
    char reason[512];
    int code = RunFilterProtocol(&m->session, reason, sizeof reason);
    if (code != ExitDone) return Fail(code, "bench: %s: %s", f.name, reason);
    *seconds = m->session.continueSeconds;
    return ExitDone;
}

// The wake-up of the worker pool, timed on the pool itself in this process
// (the module's pool is the same code): from the host's call that wakes the
// workers until the last of them runs its part, and until all are asleep
// again. The first run starts the workers; the later ones, a few ms apart as
// a host's runs are, wake them.
constexpr int kWakeRuns = 21;  // the first and 20 more

struct WakeFigures {
    int32_t workers;
    double startedMs, startedIdleMs;   // the first run
    double wokenMs, wokenMaxMs, wokenIdleMs;  // later runs: median, slowest, median
};

struct WakeProbe {
    LARGE_INTEGER from;
    volatile LONG arrived;
    double arrivalUs[kMaxWorkers];
};

double MicrosecondsSince(LARGE_INTEGER from) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return Seconds(from, now) * 1e6;
}

void ArriveAtWork(WorkerTeam* team, void* context, int32_t worker) {
    auto* probe = static_cast<WakeProbe*>(context);
    probe->arrivalUs[worker] = MicrosecondsSince(probe->from);
    InterlockedIncrement(&probe->arrived);
    SignalHost(team);
}

double Median(double* values, int count) {
    std::sort(values, values + count);
    return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

bool MeasureWake(WakeFigures* o) {
    constexpr int kRuns = kWakeRuns;
    const int32_t workers = WorkerLimit() - 1;
    o->workers = workers;
    if (workers < 1) return false;
    double wake[kRuns], idle[kRuns];
    for (int r = 0; r < kRuns; ++r) {
        static WakeProbe probe;
        probe.arrived = 0;
        QueryPerformanceCounter(&probe.from);
        WorkerTeam* team = StartWorkers(workers, ArriveAtWork, &probe);
        if (!team) return false;
        while (InterlockedCompareExchange(&probe.arrived, 0, 0) < workers) WaitForWorkers(team);
        wake[r] = *std::max_element(probe.arrivalUs, probe.arrivalUs + workers);
        JoinWorkers(team);
        idle[r] = MicrosecondsSince(probe.from);
        Sleep(5);
    }
    o->startedMs = wake[0] / 1e3;
    o->startedIdleMs = idle[0] / 1e3;
    o->wokenMaxMs = *std::max_element(wake + 1, wake + kRuns) / 1e3;
    o->wokenMs = Median(wake + 1, kRuns - 1) / 1e3;
    o->wokenIdleMs = Median(idle + 1, kRuns - 1) / 1e3;
    EndIdleWorkersBeyond(0);
    return true;
}

}  // namespace

int RunBench(int argc, char** argv) {
    BenchOptions o;
    int code = ParseBench(argc, argv, &o);
    if (code != ExitDone) return code;
    static BenchSet set;
    code = CollectFormulas(o, &set);
    if (code != ExitDone) return code;
    char modulePath[MAX_PATH];
    ModulePathOrDefault(o.module, modulePath, sizeof modulePath);
    void* tables = UseModuleTables(modulePath);
    if (!tables) return Fail(ExitModuleError, "bench: cannot read the tables of '%s'", modulePath);

    LimitModuleThreads(o.threads);
    const size_t bytes = size_t(o.width) * o.height * kBenchPlanes;
    Image image{o.width, o.height, kBenchPlanes, static_cast<uint8_t*>(std::malloc(bytes))};
    auto* input = static_cast<uint8_t*>(std::malloc(bytes));
    if (!image.pixels || !input) {
        std::free(image.pixels);
        std::free(input);
        return Fail(ExitFileError, "bench: no memory for a %dx%d image", o.width, o.height);
    }
    FillImage(&image);
    std::memcpy(input, image.pixels, bytes);
    const double pixels = double(o.width) * o.height;
    char threads[32] = "every core";
    if (o.threads > 0) std::snprintf(threads, sizeof threads, "at most %d thread%s", o.threads, o.threads > 1 ? "s" : "");
    if (!o.json)
        std::printf("%dx%d RGB, best of %d runs, %s\n%-8s %10s %10s %11s %6s %16s  formula\n", o.width, o.height,
                    o.reps, threads, "name", "ns/pixel", "Mpixel/s", "compile us", "bytes", "output hash");
    // The compile figures first, then the runs in rounds through the whole
    // set, one run of each formula a round: this machine's speed drifts over
    // seconds, and each formula's best then comes from runs spread over the
    // whole bench instead of from a few in a row.
    static FormulaFigures figures[kMaxBenchFormulas];
    for (int i = 0; i < set.count && code == ExitDone; ++i) {
        FormulaFigures& f = figures[i];
        bool ok = false;
        f.compileUs = CompileMicroseconds(tables, set.formulas[i].text, &f.length, &ok);
        f.seconds = 1e30;
        if (!ok) code = Fail(ExitUsage, "bench: the formula '%s' does not compile (see check)", set.formulas[i].name);
    }
    static BenchModule module;
    double firstSeconds = 0;
    if (code == ExitDone) code = OpenBenchModule(modulePath, set.formulas[0], &module);
    // The first run starts the module's workers: timed apart, it counts for no formula.
    if (code == ExitDone) code = TimeRun(&module, set.formulas[0], input, &image, &firstSeconds);
    for (int r = 0; r < o.reps && code == ExitDone; ++r) {
        for (int i = 0; i < set.count && code == ExitDone; ++i) {
            double seconds = 0;
            code = TimeRun(&module, set.formulas[i], input, &image, &seconds);
            if (code != ExitDone) break;
            if (seconds < figures[i].seconds) figures[i].seconds = seconds;
            if (r == 0) figures[i].hash = HashBytes(image.pixels, bytes);
        }
    }
    if (module.session.module) CloseBenchModule(&module);
    for (int i = 0; i < set.count && code == ExitDone; ++i) {
        const BenchFormula& f = set.formulas[i];
        const FormulaFigures& figure = figures[i];
        double ns = figure.seconds * 1e9 / pixels;
        auto hash = static_cast<unsigned long long>(figure.hash);
        if (o.json)
            std::printf("{\"name\": \"%s\", \"ns_per_pixel\": %.3f, \"mpixels_per_s\": %.2f, \"compile_us\": %.3f, "
                        "\"code_bytes\": %d, \"output_hash\": \"%016llx\"}\n", f.name, ns, 1e3 / ns, figure.compileUs,
                        int(figure.length), hash);
        else
            std::printf("%-8s %10.2f %10.1f %11.2f %6d %016llx  %s\n", f.name, ns, 1e3 / ns, figure.compileUs,
                        int(figure.length), hash, f.text);
    }
    std::fflush(stdout);
    if (code == ExitDone) {
        static char longFormula[kLongFormulaLength + 1];
        BuildLongFormula(longFormula);
        int32_t length = 0;
        bool ok = false;
        double us = CompileMicroseconds(tables, longFormula, &length, &ok);
        if (o.json)
            std::printf("{\"name\": \"compile1023\", \"compile_us\": %.3f, \"code_bytes\": %d, \"ok\": %s}\n", us,
                        int(length), ok ? "true" : "false");
        else
            std::printf("compile of a %d-character formula: %.2f us (%d bytes of code%s)\n", kLongFormulaLength, us,
                        int(length), ok ? "" : ", failed");
    }
    if (code == ExitDone) {
        const double ms = firstSeconds * 1e3;
        if (o.json)
            std::printf("{\"name\": \"first_run\", \"formula\": \"%s\", \"ms\": %.3f}\n", set.formulas[0].name, ms);
        else
            std::printf("the module's first run (%s), its workers started: %.2f ms\n", set.formulas[0].name, ms);
        WakeFigures wake;
        if (MeasureWake(&wake)) {
            if (o.json)
                std::printf("{\"name\": \"wake\", \"workers\": %d, \"started_ms\": %.3f, \"started_idle_ms\": %.3f, "
                            "\"woken_ms\": %.3f, \"woken_max_ms\": %.3f, \"woken_idle_ms\": %.3f}\n", int(wake.workers),
                            wake.startedMs, wake.startedIdleMs, wake.wokenMs, wake.wokenMaxMs, wake.wokenIdleMs);
            else
                std::printf("wake-up of %d workers, until the last is at work (all asleep again): started %.2f ms (%.2f), "
                            "woken %.2f ms (%.2f), median of %d runs, the slowest woken %.2f ms\n", int(wake.workers),
                            wake.startedMs, wake.startedIdleMs, wake.wokenMs, wake.wokenIdleMs, kWakeRuns - 1,
                            wake.wokenMaxMs);
        }
    }
    std::free(image.pixels);
    std::free(input);
    return code;
}
