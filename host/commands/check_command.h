// The host's `check` command: compiles one formula in process with a module's
// tables and reports the result, the error span and the code.
#pragma once

#include <cstdint>
#include <cstdio>

// Loads the module as a data file for its formula tables and returns it, the
// tables module to compile with, freeing the module an earlier call loaded.
// Null, with that one kept, when the module cannot be loaded or lacks one of
// the tables.
void* UseModuleTables(const char* modulePath);

// Tells where a formula stopped compiling: a line naming the span (prefixed
// with `plane` and ": " unless null or empty), then the line of the formula
// that holds it with the span marked by carets underneath; an empty span at
// the end is a caret after the text. A formula whose code is too long (compiled
// with the tables of tablesModule without the buffer's limit) is told so.
// linePrefix (null: none) goes before each of the lines.
void PrintFormulaError(FILE* out, void* tablesModule, const char* plane, const char* text, int start, int end,
                       const char* linePrefix = nullptr);

// The report of one compilation, as text or as one JSON object.
void PrintCheckResult(FILE* out, void* tablesModule, bool json, const char* text, int32_t result, int32_t start,
                      int32_t end, const uint8_t* code, int32_t length);

// Every formula given (not null) must compile with the module's tables;
// the first that fails is shown with its plane, where it came from
// (origin[plane]: the option, "-r", or a phrase, "stored in the module";
// origin or its entry null: not said), its span, and its line with the span
// marked, each line of the message prefixed as every message is. Returns
// ExitDone, ExitUsage (a formula fails) or ExitModuleError (no tables).
int CheckFormulas(const char* const formula[4], const char* modulePath, const char* const origin[4] = nullptr);

// The origins of the formulas for CheckFormulas: the option where typed[plane],
// else the settings file when one was given, else the module's record.
struct FormulaOrigins {
    char text[4][300];
    const char* origin[4];
};
void DescribeOrigins(const bool typed[4], const char* settingsPath, FormulaOrigins* origins);
