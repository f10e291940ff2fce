// The host's `bench` command: times, in process, the compile of each formula
// of a set and the full run (the continue selector) of the module over a
// generated image, and prints ns per pixel, Mpixel/s and a hash of each
// output (bench/reference_loop.c computes the same image and hashes).
#include <windows.h>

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

// Times the continue selector of the module over the image, best of reps, in
// seconds; the other selectors and the host's copying are not counted. Every
// run starts from the input; the image holds the last run's output afterwards.
int TimeRun(int reps, const char* modulePath, const BenchFormula& f, const uint8_t* input, Image* image,
            double* best) {
    RunOverrides overrides{};
    for (int p = 0; p < kBenchPlanes; ++p) overrides.formula[p] = f.text;
    for (int i = 0; i < kSliderCount; ++i) overrides.slider[i] = kBenchSliders[i];
    RunCopy copy{};
    char reason[512];
    int code = MakeRunCopy(modulePath, overrides, &copy, reason, sizeof reason);
    if (code != ExitDone) return Fail(code, "%s", reason);
    static HostSession session;
    code = OpenSession(&session, copy.path, nullptr, nullptr, reason, sizeof reason, modulePath);
    if (code == ExitDone) {
        session.quiet = true;
        HostRect whole{0, 0, int16_t(image->height), int16_t(image->width)};
        *best = 1e30;
        const size_t bytes = size_t(image->width) * image->height * image->planes;
        for (int r = 0; r < reps && code == ExitDone; ++r) {
            std::memcpy(image->pixels, input, bytes);
            SetUpBlock(&session, image, whole, false);
            code = RunFilterProtocol(&session, reason, sizeof reason);
            if (code != ExitDone) Fail(code, "bench: %s: %s", f.name, reason);
            if (session.continueSeconds < *best) *best = session.continueSeconds;
        }
    } else {
        Fail(code, "%s", reason);
    }
    CloseSession(&session);
    RemoveRunCopy(&copy);
    return code;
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
    for (int r = 0; r < o.reps && code == ExitDone; ++r) {
        for (int i = 0; i < set.count && code == ExitDone; ++i) {
            double seconds = 0;
            code = TimeRun(1, modulePath, set.formulas[i], input, &image, &seconds);
            if (code != ExitDone) break;
            if (seconds < figures[i].seconds) figures[i].seconds = seconds;
            if (r == 0) figures[i].hash = HashBytes(image.pixels, bytes);
        }
    }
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
    std::free(image.pixels);
    std::free(input);
    return code;
}
