// The host's `check` command: one formula compiled in process with the tables
// of a module loaded as a data file, reported as text or JSON.
#include "host/commands/check_command.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "compiler/compiler.h"
#include "records/filter_state.h"
#include "records/parm_record.h"
#include "host/commands/command_line.h"
#include "host/exit_codes.h"
#include "host/file_io.h"
#include "host/commands/module_text.h"
#include "host/wide_text.h"
#include "host/session/module_resources.h"

namespace {

// Room to compile any formula of a filter's length without running out.
constexpr int32_t kUnboundedCode = 1 << 20;


// Offsets count from the start of the whole formula, and end leaves out the line break, so an
// empty line has begin equal to end.
struct LineSpan {
    int begin;   // offset of the line's first character
    int end;     // offset of its line break, or the text's length
    int number;  // counted from 1
};

bool IsBreak(char c) {
    return c == '\r' || c == '\n';
}

// The line holding `offset`; CR, LF and CR LF each end a line.
LineSpan FindLine(const char* text, int length, int offset) {
    LineSpan line{0, 0, 1};
    for (int i = 0; i < offset && i < length; ++i) {
        if (!IsBreak(text[i])) continue;
        // Steps over the LF of a CR LF so the pair counts once: in "a\r\nb" with offset 3, the CR
        // at 1 moves i to 2, begin becomes 3 and the number 2.
        if (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n') ++i;
        line.begin = i + 1;
        ++line.number;
    }
    // The end is searched from the start of the line and not from the offset, so the result covers
    // the whole line.
    line.end = line.begin;
    while (line.end < length && !IsBreak(text[line.end])) ++line.end;
    return line;
}

bool LineBreakIn(const char* text, int length) {
    for (int i = 0; i < length; ++i) {
        if (IsBreak(text[i])) return true;
    }
    return false;
}

// Writes the half-open range [start, end) in printable ASCII: quotes and backslashes get a
// backslash, and bytes outside 32 to 126 become two hex digits, so a tab shows as \x09 and a line
// break can't split the message.
void PrintQuoted(FILE* out, const char* text, int start, int end) {
    std::fputc('"', out);
    for (int i = start; i < end; ++i) {
        // The unsigned type keeps bytes above 127 from turning negative, which would sort them
        // with the control characters and print more than two hex digits.
        uint8_t u = uint8_t(text[i]);
        if (u == '"' || u == '\\') std::fprintf(out, "\\%c", u);
        else if (u < 32 || u >= 127) std::fprintf(out, "\\x%02X", u);
        else std::fputc(u, out);
    }
    std::fputc('"', out);
}

// The marker row is built from byte offsets, one space or caret for each byte of the line; both
// rows get the same prefix and indent so that they line up.
void PrintExcerpt(FILE* out, const char* text, const LineSpan& line, int start, int end, const char* linePrefix) {
    static char shown[4 * kFormulaFieldSize];
    ExcerptText(text + line.begin, size_t(line.end - line.begin), shown, sizeof shown);
    std::fprintf(out, "%s  %s\n%s  ", linePrefix, shown, linePrefix);
    for (int i = line.begin; i < start; ++i) std::fputc(' ', out);
    // A span that runs on into later lines is marked only as far as this line goes: with a line
    // from 0 to 5 and a span from 3 to 9, two carets are printed.
    int carets = end < line.end ? end - start : line.end - start;
    // An empty span, or one that begins at the line's end, still needs a visible mark.
    if (carets < 1) carets = 1;
    for (int i = 0; i < carets; ++i) std::fputc('^', out);
    std::fputc('\n', out);
}

}  // namespace

void* UseModuleTables(const char* modulePath) {
    // The module whose tables were taken last; it is freed once another's are.
    static HMODULE tablesModule = nullptr;
    WidePath wide;
    // As a data file the module is only mapped: its entry point does not run and its imports are
    // not resolved.
    HMODULE module = ToFilePath(modulePath, &wide) ? LoadLibraryExW(wide.text, nullptr, LOAD_LIBRARY_AS_DATAFILE) : nullptr;
    if (!module) return nullptr;
    if (!HasFormulaTables(module)) {
        FreeLibrary(module);
        return nullptr;
    }
    // The old module goes only after the new one has proved usable. From here on, a tables pointer
    // from an earlier call is no longer valid, so callers must not keep one across calls.
    if (tablesModule) FreeLibrary(tablesModule);
    tablesModule = module;
    return module;
}

namespace {

// The code length of a formula compiled without the code buffer's limit,
// or 0 when it fails for another reason: a formula that fails only for its
// length is told so.
int32_t CodeLengthUnbounded(void* tables, const char* text) {
    // This is 1 MiB, as much as a thread's whole default stack on Windows, so it can't be a local
    // array.
    static uint8_t code[kUnboundedCode];
    int32_t start = 0, end = int32_t(std::strlen(text)), length = kUnboundedCode;
    // A length equal to kCodeBufferSize is already too long, since a routine may fill at most
    // kCodeBufferSize - 1 bytes.
    if (CompileFormula(tables, text, &start, &end, code, &length) != 0 || length < kCodeBufferSize) return 0;
    return length;
}

}  // namespace

void PrintFormulaError(FILE* out, void* tablesModule, const char* plane, const char* text, int start, int end,
                       const char* linePrefix) {
    if (!linePrefix) linePrefix = "";
    int length = int(std::strlen(text));
    // The end is limited first and the start then against it, which leaves 0 <= start <= end <=
    // length. With length 5, a span from 9 to 7 becomes the empty span at 5, reported as the end
    // of the formula.
    if (end > length) end = length;
    if (end < 0) end = 0;
    if (start > end) start = end;
    if (start < 0) start = 0;
    std::fputs(linePrefix, out);
    if (plane && *plane) std::fprintf(out, "%s: ", plane);
    // The line is the one where the span starts, even when the span ends on a later one.
    LineSpan line = FindLine(text, length, start);
    if (start == end && end == length) {
        std::fputs("error at the end of the formula", out);
    } else if (LineBreakIn(text, length)) {
        std::fprintf(out, "error at line %d, column %d", line.number, start - line.begin + 1);
    } else {
        std::fprintf(out, "error at column %d", start + 1);
    }
    if (start < end) {
        std::fputs(": ", out);
        PrintQuoted(out, text, start, end);
    }
    // The formula is compiled a second time here, with the large buffer, to tell a mere excess of
    // length from an error in the text.
    int32_t needed = CodeLengthUnbounded(tablesModule, text);
    if (needed > 0)
        std::fprintf(out, ": the compiled code is too long (%d bytes; a formula's code holds at most %d)", int(needed),
                     kCodeBufferSize - 1);
    std::fputc('\n', out);
    PrintExcerpt(out, text, line, start, end, linePrefix);
}

void PrintCheckResult(FILE* out, void* tablesModule, bool json, const char* text, int32_t result, int32_t start,
                      int32_t end, const uint8_t* code, int32_t length) {
    if (json) {
        // The object holds only numbers, a boolean and hex digits, so nothing in it needs JSON
        // escaping; the formula itself is left out.
        std::fprintf(out, "{\"ok\": %s, \"start\": %d, \"end\": %d, \"length\": %d, \"code\": \"",
                     result == 0 ? "true" : "false", int(start), int(end), int(length));
        // The space goes before each byte but the first, so the bytes 10 and 255 give "0A FF" and
        // a length of 0 gives an empty string.
        for (int32_t i = 0; i < length; ++i) std::fprintf(out, i ? " %02X" : "%02X", code[i]);
        std::fputs("\"}\n", out);
        return;
    }
    std::fprintf(out, "%s: %d bytes of code\n", result == 0 ? "compiled" : "failed", int(length));
    if (result != 0) PrintFormulaError(out, tablesModule, nullptr, text, start, end);
}

int RunCheck(int argc, char** argv) {
    CheckOptions o;
    int code = ParseCheck(argc, argv, &o);
    // Any other code, kShowHelp included, goes back to the caller before a module is loaded.
    if (code != ExitDone) return code;
    char path[MAX_PATH];
    ModulePathOrDefault(o.module, path, sizeof path);
    void* tables = UseModuleTables(path);
    if (!tables) return Fail(ExitModuleError, "check: cannot load the formula tables of the module %s", path);

    uint8_t routine[kCodeBufferSize];
    // These three go in as the span to compile and the room for code, and come back as the error
    // span and the length of the code.
    int32_t start = 0;
    int32_t end = int32_t(std::strlen(o.formula));
    int32_t length = kCodeBufferSize;
    int32_t result = CompileFormula(tables, o.formula, &start, &end, routine, &length);
    if (length >= kCodeBufferSize)  // a compilation always leaves the last byte free
        return Fail(ExitModuleError, "check: the formula tables of the module %s cannot be copied", path);
    PrintCheckResult(stdout, tables, o.json, o.formula, result, start, end, routine, length);
    return result == 0 ? ExitDone : ExitNotCompiled;
}

void DescribeOrigins(const bool typed[kFormulaCount], const char* settingsPath, FormulaOrigins* origins) {
    static const char* const options[kFormulaCount] = {"-r", "-g", "-b", "-a"};
    for (int plane = 0; plane < kFormulaCount; ++plane) {
        char* text = origins->text[plane];
        // A typed option wins over the settings file. The text is cut to fit its field, so a long
        // path loses its end.
        if (typed[plane]) std::snprintf(text, sizeof origins->text[plane], "%s", options[plane]);
        else if (settingsPath) std::snprintf(text, sizeof origins->text[plane], "from %s", settingsPath);
        else std::snprintf(text, sizeof origins->text[plane], "stored in the module");
        // The pointer leads into the same struct, so a copy of the struct would still point at the
        // first one's text, and the struct must outlive the use of origin.
        origins->origin[plane] = text;
    }
}

int CheckFormulas(const char* const formula[kFormulaCount], const char* modulePath,
                  const char* const origin[kFormulaCount]) {
    static const char planeLetters[kFormulaCount] = {'R', 'G', 'B', 'A'};
    bool any = false;
    for (int plane = 0; plane < kFormulaCount; ++plane) any = any || formula[plane];
    // With nothing to check, the module is not loaded, so one without tables is no error here.
    if (!any) return ExitDone;
    void* tables = UseModuleTables(modulePath);
    if (!tables) {
        std::fprintf(stderr, "%s: the module '%s' has no formula tables to check the formulas with\n", ProgramName(),
                     modulePath);
        return ExitModuleError;
    }
    for (int plane = 0; plane < kFormulaCount; ++plane) {
        const char* text = formula[plane];
        if (!text) continue;
        static uint8_t code[kCodeBufferSize];
        int32_t start = 0, end = int32_t(std::strlen(text)), length = kCodeBufferSize;
        int32_t result = CompileFormula(tables, text, &start, &end, code, &length);
        if (length >= kCodeBufferSize) {
            std::fprintf(stderr, "%s: the formula tables of the module '%s' cannot be read\n", ProgramName(),
                         modulePath);
            return ExitModuleError;
        }
        if (result == 0) continue;
        // The name has room for the longest origin DescribeOrigins makes, 299 characters, plus 12
        // around it; the prefix has room for a program name of 31 plus two.
        char name[340], linePrefix[48];
        if (origin && origin[plane])
            std::snprintf(name, sizeof name, "%c formula (%s)", planeLetters[plane], origin[plane]);
        else
            std::snprintf(name, sizeof name, "%c formula", planeLetters[plane]);
        std::snprintf(linePrefix, sizeof linePrefix, "%s: ", ProgramName());
        PrintFormulaError(stderr, tables, name, text, start, end, linePrefix);
        std::fflush(stderr);
        // Later planes are not compiled once one has failed, so the user sees one error at a time.
        return ExitUsage;
    }
    return ExitDone;
}
