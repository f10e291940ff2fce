// The substitute host's command line: the options of each command, parsed
// and checked, with one clear line for each error.
#pragma once

#include <cstdint>
#include <cstdio>

#include "records/parm_record.h"

struct ApplyOptions {
    const char* input;
    const char* output;
    const char* module;                   // null: Corvella.qfl beside qfhost.exe
    bool dialog;
    bool quiet;
    const char* settings;                 // --settings F.ksf: formulas and sliders; null: none
    const char* formula[kFormulaCount];   // -r -g -b -a; null: from --settings, else the stored formula
    int32_t slider[kSliderCount];         // --ctl K=V; -1: from --settings, else the stored value
    bool typed[kFormulaCount];            // the formula was given by -r -g -b -a
    bool hasArea;
    int32_t area[4];                      // --area top, left, bottom, right
    int32_t threads;                      // --threads N; 0: the module's default, every core
    int32_t quality;                      // --quality Q of a JPEG output; 0: the default
};

struct AboutOptions {
    const char* module;
};

struct FiltersOptions {
    const char* folder;                   // null: the folder of qfhost.exe
};

struct CheckOptions {
    bool json;
    const char* module;
    const char* formula;
};

// Where bench takes its formulas from, in the order given.
constexpr int kMaxBenchFormulas = 32;
struct BenchSource {
    const char* list;                     // a formula list file, or null for
    const char* pair;                     // -f NAME=FORMULA
};

struct BenchOptions {
    int32_t width;
    int32_t height;
    int reps;
    int32_t threads;                      // --threads N; 0: every core
    bool json;
    const char* module;
    BenchSource sources[kMaxBenchFormulas];
    int sourceCount;
};

// A command's result besides the exit codes: --help was asked for, and the
// dispatch shows the usage.
constexpr int kShowHelp = -1;

// argv: the arguments after the command word. Each returns ExitDone,
// ExitUsage (after printing the error) or kShowHelp.
int ParseApply(int argc, char** argv, ApplyOptions* options);
// edit: apply's options, always with the dialog.
int ParseEdit(int argc, char** argv, ApplyOptions* options);
int ParseAbout(int argc, char** argv, AboutOptions* options);
int ParseFilters(int argc, char** argv, FiltersOptions* options);
int ParseCheck(int argc, char** argv, CheckOptions* options);
int ParseBench(int argc, char** argv, BenchOptions* options);
// A formula given on the command line must fit a filter's formula field;
// ExitUsage with the error printed when it does not.
int CheckFormulaLength(const char* option, const char* formula);
// A formula typed on the command line, in the module's code page and
// checked for its length; null after printing why it cannot be taken.
const char* FormulaArgument(const char* option, const char* formula);

// Takes one of -r/-g/-b/-a FORMULA, --ctl K=V and --settings F at argv[*i]
// (and its value): ExitDone, ExitUsage after printing the error, or
// kNoFilterValue when argv[*i] is none of them.
constexpr int kNoFilterValue = -2;
int FilterValueOption(int argc, char** argv, int* i, const char** settings, const char* formula[kFormulaCount],
                      int32_t slider[kSliderCount]);

// One option of apply and edit at argv[*i] (and its value), as ParseApply
// takes it; for the batch form, which adds options of its own.
int ImageCommandOption(const char* command, int argc, char** argv, int* i, ApplyOptions* options);

// Whether any of the headless options (formulas, sliders, settings) was given.
bool HasHeadlessOptions(const ApplyOptions& options);

// Prints "<program>: <text>" and a line break on stderr; returns code. All
// of the host's messages go this way.
int Fail(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
