// Parsing and checking the options of every command.
#include "host/commands/command_line.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/worker_threads.h"
#include "host/exit_codes.h"
#include "host/commands/module_text.h"

namespace {

// The position in this list is the plane's index in the formula and typed arrays, so the order
// must not change.
constexpr const char* kPlaneOptions[kFormulaCount] = {"-r", "-g", "-b", "-a"};
// One byte of the field is kept for the terminating zero.
constexpr int kMaxFormulaLength = kFormulaFieldSize - 1;

bool Is(const char* arg, const char* name) {
    return std::strcmp(arg, name) == 0;
}

bool IsHelp(const char* arg) {
    return Is(arg, "--help") || Is(arg, "-h");
}

// A decimal number in [low, high], the whole text; false otherwise.
bool ParseNumber(const char* text, int32_t low, int32_t high, int32_t* value) {
    // On each failure *value keeps what it held, so a default set by the caller survives.
    if (!*text) return false;
    const char* p = text;
    if (*p == '-' || *p == '+') ++p;
    // Refuses a sign with no digits after it.
    if (!*p) return false;
    for (const char* q = p; *q; ++q)
        if (*q < '0' || *q > '9') return false;
    // Nine digits reach at most 999999999, which fits the 32-bit long of Windows, so strtol can't
    // overflow. Leading zeros count too: 0000000001 is refused.
    if (std::strlen(p) > 9) return false;
    long number = std::strtol(text, nullptr, 10);
    if (number < low || number > high) return false;
    *value = int32_t(number);
    return true;
}

// Splits K=V at the first equals sign: "3=128" copies "3" to key and sets slider 3 to 128. A
// repeated slider takes the last value given.
int ParseControl(const char* text, int32_t slider[kSliderCount]) {
    const char* equals = std::strchr(text, '=');
    char key[16];
    int32_t k = 0, v = 0;
    size_t keyLength = equals ? size_t(equals - text) : 0;
    // The key must leave room for the terminating zero written below. An empty key, as in "=5",
    // passes here and is refused by ParseNumber.
    if (!equals || keyLength >= sizeof key) return Fail(ExitUsage, "--ctl wants K=V, not '%s'", text);
    std::memcpy(key, text, keyLength);
    key[keyLength] = 0;
    if (!ParseNumber(key, 0, kSliderCount - 1, &k))
        return Fail(ExitUsage, "--ctl %s: the slider number must be 0 to 7", text);
    if (!ParseNumber(equals + 1, 0, 255, &v))
        return Fail(ExitUsage, "--ctl %s: the slider value must be 0 to 255", text);
    slider[k] = v;
    return ExitDone;
}

int ParseArea(const char* text, ApplyOptions* options) {
    char copy[64];
    // This test must come before the copy, which has no limit of its own.
    if (std::strlen(text) >= sizeof copy)
        return Fail(ExitUsage, "--area wants TOP,LEFT,BOTTOM,RIGHT, not '%s'", text);
    std::strcpy(copy, text);
    char* part = copy;
    for (int i = 0; i < 4; ++i) {
        char* comma = std::strchr(part, ',');
        // The first three parts must be followed by a comma and the fourth must not: "1,2,3" fails
        // at the third part, and "1,2,3,4,5" at the fourth.
        if ((i < 3) != (comma != nullptr)) return Fail(ExitUsage, "--area wants TOP,LEFT,BOTTOM,RIGHT, not '%s'", text);
        // Cutting the text at the comma lets ParseNumber see one part alone; this is why a copy is
        // used and not the argument itself.
        if (comma) *comma = 0;
        if (!ParseNumber(part, 0, 32767, &options->area[i]))
            return Fail(ExitUsage, "--area %s: '%s' is not a number from 0 to 32767", text, part);
        part = comma ? comma + 1 : part;
    }
    // Set only after all four numbers are in; a failure midway may leave some of area written but
    // hasArea as it was.
    options->hasArea = true;
    return ExitDone;
}

int ParseThreads(const char* command, const char* text, int32_t* threads) {
    if (!ParseNumber(text, 1, kMaxWorkers, threads))
        return Fail(ExitUsage, "%s: --threads takes a number from 1 to %d", command, int(kMaxWorkers));
    return ExitDone;
}

// The value of an option that takes one, or a usage error.
const char* Value(int argc, char** argv, int* i) {
    // Prints the error itself, so callers that get null only return ExitUsage.
    if (*i + 1 >= argc) {
        Fail(ExitUsage, "%s needs a value", argv[*i]);
        return nullptr;
    }
    // Moves the caller's index onto the value, so its loop goes on after it. The value is taken
    // even when it begins with a dash, as a formula may: "-r -g" makes "-g" the formula for the
    // first plane.
    return argv[++*i];
}

int PlaneOption(const char* arg) {
    for (int i = 0; i < kFormulaCount; ++i)
        if (Is(arg, kPlaneOptions[i])) return i;
    return -1;
}

// Handles one option at argv[*i] and leaves *i on the last argument it used. The image options are
// dealt with here; formulas, sliders and the settings file go to FilterValueOption.
int ApplyOption(const char* command, int argc, char** argv, int* i, ApplyOptions* o) {
    const char* arg = argv[*i];
    int plane = PlaneOption(arg);
    if (Is(arg, "--dialog")) {
        o->dialog = true;
    } else if (Is(arg, "--quiet") || Is(arg, "-q")) {
        o->quiet = true;
    } else if (Is(arg, "--module") || Is(arg, "--area") || Is(arg, "--threads") || Is(arg, "--quality")) {
        const char* value = Value(argc, argv, i);
        if (!value) return ExitUsage;
        if (Is(arg, "--module")) o->module = value;
        else if (Is(arg, "--quality")) {
            if (!ParseNumber(value, 1, 100, &o->quality))
                return Fail(ExitUsage, "%s: --quality takes a number from 1 to 100", command);
        }
        else if (Is(arg, "--threads")) return ParseThreads("apply", value, &o->threads);
        else return ParseArea(value, o);
    } else if (plane >= 0 || Is(arg, "--ctl") || Is(arg, "--settings")) {
        // The test above lets through just what FilterValueOption accepts, so kNoFilterValue can't
        // come back from here.
        return FilterValueOption(argc, argv, i, &o->settings, o->formula, o->slider);
    } else {
        return Fail(ExitUsage, "%s: unknown option %s (see --help)", command, arg);
    }
    return ExitDone;
}

int BenchSize(const char* text, BenchOptions* o) {
    int w = 0, h = 0;
    char tail = 0;
    // The extra %c catches text after the height: "640x480" fills two fields and passes,
    // "640x480a" fills three and "640x" only one, and both are refused.
    if (std::sscanf(text, "%dx%d%c", &w, &h, &tail) != 2 || w < 1 || h < 1 || w > 32767 || h > 32767)
        return Fail(ExitUsage, "bench: --size takes WIDTHxHEIGHT, each 1..32767");
    o->width = w;
    o->height = h;
    return ExitDone;
}

int BenchOption(int argc, char** argv, int* i, BenchOptions* o) {
    const char* arg = argv[*i];
    if (Is(arg, "--json")) {
        o->json = true;
        return ExitDone;
    }
    // Unknown options are refused before a value is asked for, so an unknown one at the end is not
    // reported as lacking its value.
    if (!Is(arg, "--size") && !Is(arg, "--reps") && !Is(arg, "--threads") && !Is(arg, "--module") && !Is(arg, "-f"))
        return Fail(ExitUsage, "bench: unknown option %s (see --help)", arg);
    const char* value = Value(argc, argv, i);
    if (!value) return ExitUsage;
    if (Is(arg, "--size")) return BenchSize(value, o);
    if (Is(arg, "--threads")) return ParseThreads("bench", value, &o->threads);
    if (Is(arg, "--reps")) {
        int32_t reps = 0;
        if (!ParseNumber(value, 1, 1000, &reps)) return Fail(ExitUsage, "bench: --reps takes 1..1000");
        o->reps = reps;
    } else if (Is(arg, "--module")) {
        o->module = value;
    } else {
        const char* equals = std::strchr(value, '=');
        // The name must not be empty, but the formula may be: "a=" passes here.
        if (!equals || equals == value) return Fail(ExitUsage, "bench: -f takes NAME=FORMULA");
        if (o->sourceCount == kMaxBenchFormulas) return Fail(ExitUsage, "bench: at most %d formulas", kMaxBenchFormulas);
        // The second field gets the whole NAME=FORMULA text, still unsplit; ParseBench puts the
        // path of a formula list in the first.
        o->sources[o->sourceCount++] = BenchSource{nullptr, value};
    }
    return ExitDone;
}

// A command whose one option takes a value: *value is null when it is not given.
int ParseOnlyOption(int argc, char** argv, const char* command, const char* option, const char** value) {
    *value = nullptr;
    // Arguments are judged from left to right, so an unknown one before --help gives an error and
    // not the help. Given twice, the option keeps its last value.
    for (int i = 0; i < argc; ++i) {
        if (IsHelp(argv[i])) return kShowHelp;
        if (!Is(argv[i], option)) return Fail(ExitUsage, "%s: unknown argument %s (see --help)", command, argv[i]);
        *value = Value(argc, argv, &i);
        if (!*value) return ExitUsage;
    }
    return ExitDone;
}

}  // namespace

int CheckFormulaLength(const char* option, const char* formula) {
    // The formula must already be in the module's code page, since the limit applies to its bytes
    // there and not to its characters.
    size_t length = std::strlen(formula);
    if (length <= size_t(kMaxFormulaLength)) return ExitDone;
    return Fail(ExitUsage, "%s: the formula takes %u bytes in the module's code page %u; a filter holds at most %d",
                option, unsigned(length), unsigned(ModuleCodePage()), kMaxFormulaLength);
}

const char* FormulaArgument(const char* option, const char* formula) {
    char what[48];
    std::snprintf(what, sizeof what, "%s: the formula", option);
    const char* text = ModuleTextOf(what, formula, true);
    // The conversion comes first because it can change the number of bytes that the length check
    // measures.
    if (!text || CheckFormulaLength(option, text) != ExitDone) return nullptr;
    return text;
}

// Hands the code back so that a caller can report and return in one statement. The line break is
// added here, so formats leave it out.
int Fail(int code, const char* format, ...) {
    std::fprintf(stderr, "%s: ", ProgramName());
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    return code;
}

const char* ProgramName() {
    static char name[32];
    // An empty name means it has not been looked up yet; later calls return the stored one.
    if (!name[0]) {
        DWORD length = GetEnvironmentVariableA("QFHOST_NAME", name, sizeof name);
        // The call returns 0 when the variable is unset or empty, and the size needed when the
        // buffer is too small. A name of up to 31 characters is used; otherwise the default
        // stands.
        if (length == 0 || length >= sizeof name) std::strcpy(name, "qfhost");
    }
    return name;
}

int FilterValueOption(int argc, char** argv, int* i, const char** settings, const char* formula[kFormulaCount],
                      int32_t slider[kSliderCount]) {
    const char* arg = argv[*i];
    int plane = PlaneOption(arg);
    // The index has not moved yet, so a caller that gets kNoFilterValue can try the same argument
    // against its own options.
    if (plane < 0 && !Is(arg, "--ctl") && !Is(arg, "--settings")) return kNoFilterValue;
    const char* value = Value(argc, argv, i);
    if (!value) return ExitUsage;
    if (Is(arg, "--ctl")) return ParseControl(value, slider);
    if (Is(arg, "--settings")) {
        *settings = value;
        return ExitDone;
    }
    const char* text = FormulaArgument(arg, value);
    if (!text) return ExitUsage;
    // The plane is 0 or more here, because the two options without one have returned above. A
    // formula that fails leaves the entry as it was.
    formula[plane] = text;
    return ExitDone;
}

// Gives code outside this file the use of ApplyOption, which the unnamed namespace hides.
int ImageCommandOption(const char* command, int argc, char** argv, int* i, ApplyOptions* o) {
    return ApplyOption(command, argc, argv, i, o);
}

bool HasHeadlessOptions(const ApplyOptions& options) {
    if (options.settings) return true;
    for (const char* formula : options.formula)
        if (formula) return true;
    for (int32_t value : options.slider)
        if (value >= 0) return true;
    return false;
}

namespace {

int ParseImageCommand(const char* name, int argc, char** argv, ApplyOptions* o) {
    std::memset(o, 0, sizeof *o);
    // Zero is a valid slider value, so the cleared struct needs another mark for sliders not
    // given.
    for (int32_t& value : o->slider) value = -1;
    const char* positional[2] = {nullptr, nullptr};
    int count = 0;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (IsHelp(arg)) return kShowHelp;
        // A lone dash is not an option and counts as an image name.
        if (arg[0] == '-' && arg[1] != 0) {
            // The index goes in by address so that the option's value is skipped and not taken for
            // an image.
            int code = ApplyOption(name, argc, argv, &i, o);
            if (code != ExitDone) return code;
        } else if (count < 2) {
            positional[count++] = arg;
        } else {
            return Fail(ExitUsage, "%s: one input and one output image, but '%s' is a third%s", name, arg,
                        Is(name, "apply") ? " (many images: --out-dir D)" : "");
        }
    }
    if (count < 2)
        return Fail(ExitUsage, "%s needs an input and an output image: %s IN OUT [options]", name, name);
    o->input = positional[0];
    o->output = positional[1];
    // Records which formulas came from the command line, so that DescribeOrigins can name the
    // option for these and another source for the rest.
    for (int i = 0; i < kFormulaCount; ++i) o->typed[i] = o->formula[i] != nullptr;
    return ExitDone;
}

}  // namespace

int ParseApply(int argc, char** argv, ApplyOptions* o) { return ParseImageCommand("apply", argc, argv, o); }

int ParseEdit(int argc, char** argv, ApplyOptions* o) {
    int code = ParseImageCommand("edit", argc, argv, o);
    // This has to follow the parsing, which clears the whole struct first.
    o->dialog = true;
    return code;
}

int ParseAbout(int argc, char** argv, AboutOptions* o) {
    return ParseOnlyOption(argc, argv, "about", "--module", &o->module);
}

int ParseFilters(int argc, char** argv, FiltersOptions* o) {
    return ParseOnlyOption(argc, argv, "filters", "--dir", &o->folder);
}

int ParseCheck(int argc, char** argv, CheckOptions* o) {
    *o = CheckOptions{false, nullptr, nullptr};
    bool optionsDone = false;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        // One dash is no option here: "-r" is a formula.
        if (optionsDone || std::strncmp(arg, "--", 2) != 0) {
            if (o->formula)
                return Fail(ExitUsage, "check: more than one formula (quote the formula as one argument): %s", arg);
            o->formula = arg;
        } else if (Is(arg, "--")) {
            // Whatever follows is the formula, even if it starts with two dashes: "check -- --r"
            // compiles "--r".
            optionsDone = true;
        } else if (IsHelp(arg)) {
            return kShowHelp;
        } else if (Is(arg, "--json")) {
            o->json = true;
        } else if (Is(arg, "--module")) {
            o->module = Value(argc, argv, &i);
            if (!o->module) return ExitUsage;
        } else {
            return Fail(ExitUsage, "check: unknown option %s (see --help)", arg);
        }
    }
    // An empty argument still counts as a formula, since only the pointer is tested.
    if (!o->formula) return Fail(ExitUsage, "check: no formula given; usage: check [--json] [--module M.qfl] [--] FORMULA");
    // Converted once the loop is over, so --help and option errors are dealt with first. On
    // failure the field becomes null.
    o->formula = FormulaArgument("check", o->formula);
    return o->formula ? ExitDone : ExitUsage;
}

int ParseBench(int argc, char** argv, BenchOptions* o) {
    *o = BenchOptions{};
    // The defaults go in before the loop so that options can replace them.
    o->width = 2048;
    o->height = 2048;
    o->reps = 3;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (IsHelp(arg)) return kShowHelp;
        int code = ExitDone;
        // A leading dash makes an option here, even a lone dash, which is refused as unknown.
        // Lists and -f formulas share one array and its limit.
        if (arg[0] == '-') code = BenchOption(argc, argv, &i, o);
        else if (o->sourceCount == kMaxBenchFormulas) code = Fail(ExitUsage, "bench: at most %d formulas", kMaxBenchFormulas);
        else o->sources[o->sourceCount++] = BenchSource{arg, nullptr};
        if (code != ExitDone) return code;
    }
    if (o->sourceCount == 0) return Fail(ExitUsage, "bench: give a formula list (bench/formulas.txt) or -f NAME=FORMULA");
    return ExitDone;
}
