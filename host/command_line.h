// The substitute host's command line: the options of each command, parsed
// and checked, with one clear line for each error.
#pragma once

#include <cstdint>
#include <cstdio>

#include "frame/parm_record.h"

struct ApplyOptions {
    const char* input;
    const char* output;
    const char* module;                   // null: Corvella.qfl beside qfhost.exe
    bool dialog;
    bool quiet;
    const char* formula[kFormulaCount];   // -r -g -b -a; null: the stored formula
    int32_t slider[kSliderCount];         // --ctl K=V; -1: the stored value
    bool hasArea;
    int32_t area[4];                      // --area top, left, bottom, right
};

struct AboutOptions {
    const char* module;
};

struct FiltersOptions {
    const char* folder;                   // null: the folder of qfhost.exe
};

// A parser's result besides the exit codes: --help was asked for.
constexpr int kShowHelp = -1;

// argv: the arguments after the command word. Each returns ExitDone,
// ExitUsage (after printing the error) or kShowHelp.
int ParseApply(int argc, char** argv, ApplyOptions* options);
int ParseAbout(int argc, char** argv, AboutOptions* options);
int ParseFilters(int argc, char** argv, FiltersOptions* options);

// Whether any of the headless options (formulas, sliders) was given.
bool HasHeadlessOptions(const ApplyOptions& options);

void PrintUsage(FILE* out);
// Prints "<program>: <text>" and a line break on stderr; returns code.
int Fail(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
