// The check command: error report with the span marked, the JSON object,
// exit codes, and a whole run against a module loaded as a data file.
#include <gtest/gtest.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "records/filter_state.h"
#include "platform/module_globals.h"
#include "host/commands/check_command.h"
#include "host/commands/command_line.h"
#include "host/commands/commands.h"
#include "host/exit_codes.h"
#include "tests/compiler/code_listing.h"

namespace {

// Everything written to a temporary FILE* by `write`.
template <typename Write>
std::string Captured(Write write) {
    // tmpfile opens in binary mode, so a "\n" stays one byte and the reports can be compared
    // exactly.
    FILE* file = std::tmpfile();
    if (!file) {
        ADD_FAILURE() << "no temporary file";
        return {};
    }
    write(file);
    std::fflush(file);
    std::string out;
    // The rewind moves to the start, and a stream open for both writing and reading needs such a
    // call before it changes direction.
    std::rewind(file);
    // The int keeps a byte 0xFF apart from EOF; a char could confuse the two and cut the text
    // short.
    for (int c; (c = std::fgetc(file)) != EOF;) out += char(c);
    std::fclose(file);
    return out;
}

std::string ErrorReport(const char* plane, const std::string& text, int start, int end) {
    return Captured([&](FILE* f) { PrintFormulaError(f, GetModuleHandleA(nullptr), plane, text.c_str(), start, end); });
}

// A null module means the running executable. The returned length leaves out the terminator, so it
// can size the string directly.
std::string ModulePath(HMODULE module) {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(module, path, sizeof path);
    return std::string(path, length);
}

// Mirrors the "code" field of the JSON report: two upper-case digits a byte with single spaces
// between, so 0x55 0x0A gives "55 0A" and no bytes give an empty string.
std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char hex[4];
    for (uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        if (!out.empty()) out += ' ';
        out += hex;
    }
    return out;
}

// Each test starts with moduleInstance naming the executable and puts it back afterwards, so a
// module taken by one test does not carry over into the next.
class Check : public ::testing::Test {
protected:
    void SetUp() override { moduleInstance = GetModuleHandleA(nullptr); }
    void TearDown() override { moduleInstance = GetModuleHandleA(nullptr); }
};

TEST_F(Check, ErrorReportMarksTheSpan) {
    struct Case {
        const char* plane;
        std::string text;
        int start, end;
        const char* report;
    };
    const Case cases[] = {
        {"R", "min(r)", 5, 6, "R: error at column 6: \")\"\n  min(r)\n       ^\n"},
        {nullptr, "r + (g", 6, 6, "error at the end of the formula\n  r + (g\n        ^\n"},
        {"", "", 0, 0, "error at the end of the formula\n  \n  ^\n"},
        {nullptr, "r g", 2, 3, "error at column 3: \"g\"\n  r g\n    ^\n"},
        {"G", "Min(r, g)", 0, 3, "G: error at column 1: \"Min\"\n  Min(r, g)\n  ^^^\n"},
        {nullptr, "r +\r\n  foo(1)", 7, 10, "error at line 2, column 3: \"foo\"\n    foo(1)\n    ^^^\n"},
        {nullptr, "r\n+ #\n// end", 4, 5, "error at line 2, column 3: \"#\"\n  + #\n    ^\n"},
        {nullptr, "r //\r\rg h", 8, 9, "error at line 3, column 3: \"h\"\n  g h\n    ^\n"},
        {nullptr, "r\v", 1, 2, "error at column 2: \"\\x0B\"\n  r?\n   ^\n"},
        {nullptr, "\tr g", 3, 4, "error at column 4: \"g\"\n   r g\n     ^\n"},
        {nullptr, "r\xA0", 1, 2, "error at column 2: \"\\xA0\"\n  r?\n   ^\n"},
        // A character of the code page (1252 here) in its one column; one that shows nothing as '?'.
        {nullptr, "caf\xE9 + \xAD", 3, 4, "error at column 4: \"\\xE9\"\n  caf\xC3\xA9 + ?\n     ^\n"},
        {nullptr, "r \"", 2, 3, "error at column 3: \"\\\"\"\n  r \"\n    ^\n"},
        {nullptr, "r", 5, 9, "error at the end of the formula\n  r\n   ^\n"},  // a span past the text
        {nullptr, "r g", -2, 3, "error at column 1: \"r g\"\n  r g\n  ^^^\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorReport(c.plane, c.text, c.start, c.end), c.report) << c.text;
}

TEST_F(Check, ResultReports) {
    // The buffer stays the same for every case; the length passed in decides how much is printed,
    // so 1 yields just "55" and 0 yields an empty string.
    const std::vector<uint8_t> code = {0x55, 0x0A, 0xFF};
    struct Case {
        bool json;
        const char* text;
        int32_t result, start, end, length;
        const char* report;
    };
    // Result 0 means compiled, 1 failed. JSON repeats the offsets as they are, while the plain
    // report turns them into a column: start 2 stays 2 in one and becomes column 3 in the other.
    const Case cases[] = {
        {true, "r", 0, 1, 1, 3, "{\"ok\": true, \"start\": 1, \"end\": 1, \"length\": 3, \"code\": \"55 0A FF\"}\n"},
        {true, "r g", 1, 2, 3, 1, "{\"ok\": false, \"start\": 2, \"end\": 3, \"length\": 1, \"code\": \"55\"}\n"},
        {true, "", 1, 0, 0, 0, "{\"ok\": false, \"start\": 0, \"end\": 0, \"length\": 0, \"code\": \"\"}\n"},
        {false, "r", 0, 1, 1, 3, "compiled: 3 bytes of code\n"},
        {false, "r g", 1, 2, 3, 3, "failed: 3 bytes of code\nerror at column 3: \"g\"\n  r g\n    ^\n"},
    };
    for (const Case& c : cases) {
        std::string got = Captured([&](FILE* f) {
            PrintCheckResult(f, GetModuleHandleA(nullptr), c.json, c.text, c.result, c.start, c.end, code.data(), c.length);
        });
        EXPECT_EQ(got, c.report) << c.text;
    }
}

struct CommandRun {
    int exitCode;
    std::string out;
    std::string err;
};

// Reads back what one of the standard streams received while `run` ran.
class StreamCapture {
public:
    StreamCapture(FILE* stream) : stream_(stream), file_(std::tmpfile()) {
        // Output still buffered from before must reach the real stream first, or it would end up
        // in the captured text.
        std::fflush(stream_);
        saved_ = _dup(_fileno(stream_));
        // The stream is redirected only when both the file and the saved descriptor exist;
        // otherwise it stays as it was and Ok() is false.
        if (file_ && saved_ >= 0) _dup2(_fileno(file_), _fileno(stream_));
    }
    // Restores the stream when the owner leaves without calling Text(), as RunWith does if the
    // other capture failed.
    ~StreamCapture() { Text(); }
    bool Ok() const { return file_ && saved_ >= 0; }
    // The first call ends the capture: it restores the stream, closes both handles and keeps the
    // text. That makes Ok() false, so later calls, the destructor's included, just return the
    // stored text.
    std::string Text() {
        if (!Ok()) return text_;
        // Must come before the descriptor is switched back, or the buffered rest would go to the
        // real stream.
        std::fflush(stream_);
        _dup2(saved_, _fileno(stream_));
        _close(saved_);
        saved_ = -1;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;) text_ += char(c);
        std::fclose(file_);
        file_ = nullptr;
        return text_;
    }

private:
    FILE* stream_;
    FILE* file_;
    int saved_ = -1;
    std::string text_;
};

// Taken by value so that the strings are writable and outlive the call, as argv points into them.
// The first element is already an argument, not a program name, and no null pointer ends the
// array, so the count is its only bound.
CommandRun RunWith(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    CommandRun run{-1, {}, {}};
    StreamCapture out(stdout), err(stderr);
    if (!out.Ok() || !err.Ok()) {
        ADD_FAILURE() << "no temporary file";
        return run;
    }
    run.exitCode = RunCheck(int(argv.size()), argv.data());
    // Both streams are restored here, before the caller's expectations print anything.
    run.out = out.Text();
    run.err = err.Text();
    return run;
}

TEST_F(Check, CommandLine) {
    // This executable carries the module's tables, so it serves as the module.
    const std::string self = ModulePath(nullptr);
    char system[MAX_PATH];
    GetSystemDirectoryA(system, sizeof system);
    const std::string noTables = std::string(system) + "\\kernel32.dll";

    // The expected code is built from the templates themselves. The outer loop over names fixes
    // the order prolog, r, epilog, whatever order the table has.
    std::vector<uint8_t> routine;
    for (const char* name : {"prolog", "r", "epilog"}) {
        for (const TemplateEntry& t : LoadTemplates()) {
            if (t.name == name) routine.insert(routine.end(), t.code.begin(), t.code.end());
        }
    }
    // The cases below spell out 17 as a literal, so a different template size stops the test here.
    ASSERT_EQ(routine.size(), 17u);

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out;   // exact, or "*" for any non-empty text
        bool errLine;      // exactly one line on stderr, else none
    };
    // A formula that does not compile is still reported on stdout, with ExitNotCompiled and
    // nothing on stderr. Usage and module errors do the reverse: stdout stays empty and stderr
    // gets one line.
    const Case cases[] = {
        {{"--module", self, "r"}, ExitDone, "compiled: 17 bytes of code\n", false},
        {{"--json", "--module", self, "r"}, ExitDone,
         "{\"ok\": true, \"start\": 1, \"end\": 1, \"length\": 17, \"code\": \"" + Hex(routine) + "\"}\n", false},
        {{"--module", self, "min(r)"}, ExitNotCompiled, "failed: 9 bytes of code\nerror at column 6: \")\"\n  min(r)\n       ^\n",
         false},
        {{"--module", self, "r + (g"}, ExitNotCompiled,
         "failed: 14 bytes of code\nerror at the end of the formula\n  r + (g\n        ^\n", false},
        {{"--module", self, "-r"}, ExitDone, "*", false},         // one dash: a formula
        {{"--module", self, "--", "--r"}, ExitDone, "*", false},  // after "--" even this
        {{"--module", self, "r", "--json"}, ExitDone, "*", false},
        {{"--help"}, kShowHelp, "", false},  // the dispatch prints the usage
        {{}, ExitUsage, "", true},
        {{"--json"}, ExitUsage, "", true},
        {{"r", "g"}, ExitUsage, "", true},
        {{"--bogus", "r"}, ExitUsage, "", true},
        {{"r", "--module"}, ExitUsage, "", true},
        {{"--module", self, std::string(1024, 'r')}, ExitUsage, "", true},
        {{"--module", "C:\\no\\such\\module.qfl", "r"}, ExitModuleError, "", true},
        {{"--module", noTables, "r"}, ExitModuleError, "", true},
    };
    for (const Case& c : cases) {
        std::string label;
        // Arguments are cut to 30 characters to keep the formula of 1024 letters from flooding a
        // failure message.
        for (const std::string& a : c.args) label += " [" + a.substr(0, 30) + "]";
        CommandRun run = RunWith(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << label;
        if (c.out == "*") EXPECT_FALSE(run.out.empty()) << label;
        else EXPECT_EQ(run.out, c.out) << label;
        if (c.errLine) {
            // The first newline must be the last character. For empty text both sides equal npos,
            // so it is the prefix check below that catches a missing line.
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << label << ": " << run.err;
            EXPECT_EQ(run.err.rfind(std::string(ProgramName()) + ": ", 0), 0u) << label << ": " << run.err;
        } else {
            EXPECT_EQ(run.err, "") << label;
        }
    }
}

TEST_F(Check, JsonOfAFailedFormulaCarriesTheErrorRoutine) {
    const std::string self = ModulePath(nullptr);
    CommandRun run = RunWith({"--json", "--module", self, "r g"});
    EXPECT_EQ(run.exitCode, ExitNotCompiled);
    std::vector<uint8_t> routine;
    // The code expected for "r g" is the whole routine of "r" alone, although the span 2 to 3
    // marks "g" as the error.
    for (const char* name : {"prolog", "r", "epilog"}) {
        for (const TemplateEntry& t : LoadTemplates()) {
            if (t.name == name) routine.insert(routine.end(), t.code.begin(), t.code.end());
        }
    }
    EXPECT_EQ(run.out, "{\"ok\": false, \"start\": 2, \"end\": 3, \"length\": 17, \"code\": \"" + Hex(routine) + "\"}\n");
    run = RunWith({"--json", "--module", self, ""});
    // Only the start of the report is compared: the length 9 and the first three code bytes.
    EXPECT_EQ(run.out.rfind("{\"ok\": false, \"start\": 0, \"end\": 0, \"length\": 9, \"code\": \"2B C0 C3 ", 0), 0u)
        << run.out;
}

TEST_F(Check, UseModuleTables) {
    const HMODULE before = GetModuleHandleA(nullptr);
    moduleInstance = before;
    EXPECT_EQ(UseModuleTables("C:\\no\\such\\module.qfl"), nullptr);
    char system[MAX_PATH];
    GetSystemDirectoryA(system, sizeof system);
    EXPECT_EQ(UseModuleTables((std::string(system) + "\\kernel32.dll").c_str()), nullptr)
        << "a module without the tables is not taken";
    void* tables = UseModuleTables(ModulePath(nullptr).c_str());
    ASSERT_NE(tables, nullptr);
    EXPECT_EQ(moduleInstance, before) << "the module's own tables stay its own";
    uint8_t code[kCodeBufferSize];
    // The end is the length of "r + 1", and length goes in as the size of the buffer.
    int32_t start = 0, end = 5, length = kCodeBufferSize;
    EXPECT_EQ(CompileFormula(tables, "r + 1", &start, &end, code, &length), 0);
}

// The state of the memory at a module's base (a data file's handle carries
// flags in its low bits).
DWORD MappingState(void* module) {
    // A failed query gives 0, which equals neither MEM_COMMIT nor MEM_FREE, so both kinds of
    // expectation fail on it.
    MEMORY_BASIC_INFORMATION info{};
    void* base = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(module) & ~uintptr_t(3));
    return VirtualQuery(base, &info, sizeof info) == sizeof info ? info.State : 0;
}

TEST_F(Check, UseModuleTablesKeepsOneModuleLoaded) {
    // Two copies of this executable, which carries the tables: a module that
    // is loaded already (the executable itself) would be shared, not mapped.
    char folder[MAX_PATH], copies[2][MAX_PATH];
    ASSERT_NE(GetTempPathA(sizeof folder, folder), 0u);
    for (char* copy : copies) {
        // With 0 as its number the call also creates the file, which is why the copy below must be
        // allowed to overwrite.
        ASSERT_NE(GetTempFileNameA(folder, "cvt", 0, copy), 0u);
        ASSERT_TRUE(CopyFileA(ModulePath(nullptr).c_str(), copy, FALSE));
    }

    void* first = UseModuleTables(copies[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(MappingState(first), DWORD(MEM_COMMIT));
    void* second = UseModuleTables(copies[1]);
    ASSERT_NE(second, nullptr);
    // From here on first is only an address to query; nothing may read through it.
    EXPECT_EQ(MappingState(first), DWORD(MEM_FREE)) << "the module loaded before is freed";
    EXPECT_EQ(MappingState(second), DWORD(MEM_COMMIT));

    // A module that cannot be taken leaves the one in use loaded and working.
    EXPECT_EQ(UseModuleTables("C:\\no\\such\\module.qfl"), nullptr);
    EXPECT_EQ(MappingState(second), DWORD(MEM_COMMIT));
    uint8_t code[kCodeBufferSize];
    int32_t start = 0, end = 5, length = kCodeBufferSize;
    EXPECT_EQ(CompileFormula(second, "r + 1", &start, &end, code, &length), 0);

    // Going back to the executable releases the second copy. Windows does not delete a file that
    // is still mapped as a module, so this has to precede the deletion.
    EXPECT_NE(UseModuleTables(ModulePath(nullptr).c_str()), nullptr);
    EXPECT_EQ(MappingState(second), DWORD(MEM_FREE));
    for (const char* copy : copies) EXPECT_TRUE(DeleteFileA(copy));
}

}  // namespace
