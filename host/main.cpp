// qfhost: the substitute host image editor's command line, its commands in
// one table, and the dispatch.
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "host/commands/command_line.h"
#include "host/commands/commands.h"
#include "host/exit_codes.h"
#include "host/session/host_window.h"
#include "host/session/interrupt.h"
#include "host/session/pe_file.h"
#include "host/wide_text.h"

// Arguments reach the commands as typed: no wildcard expansion by the runtime.
extern "C" {
int _dowildcard = 0;
}

namespace {

// Each entry holds the word typed, the function to run and its part of the usage text. The
// dispatch and PrintUsage both walk this table, so a new entry is found and documented at once,
// and the order here is the order of the help. The texts state defaults, ranges and exit codes
// that the commands themselves implement, so a change there has to be repeated here.
constexpr Command kCommands[] = {
    {"apply", RunApply,
     "  apply IN OUT [options]  run a filter module over an image\n"
     "      (PNG, JPEG, BMP or TGA in; PNG, JPEG, BMP or TIFF out, by OUT's extension)\n"
     "      --module M.qfl      the filter module (default: Corvella.qfl beside qfhost.exe)\n"
     "      --dialog            show the module's own dialog first (needs a display)\n"
     "      -r/-g/-b/-a FORMULA the formula of the red, green, blue or alpha plane for this run\n"
     "      --ctl K=V           slider K (0..7) at value V (0..255) for this run; repeatable\n"
     "      --settings F.ksf    formulas and sliders from a settings file; -r/-g/-b/-a and\n"
     "                          --ctl given as well win\n"
     "      --area T,L,B,R      filter only this area: top, left, bottom, right (bottom and\n"
     "                          right exclusive); the pixels outside stay\n"
     "      --threads N         at most N threads for the module's full run (default: every\n"
     "                          core; the environment variable CORVELLA_THREADS does the same)\n"
     "      --quality Q         JPEG quality of OUT, 1 to 100 (default 92)\n"
     "      --quiet             no progress bar\n"
     "  apply IN... --out-dir D [options]\n"
     "                          the same filter over many images in one run: each IN an\n"
     "                          image, a folder (its images) or a pattern such as 'in/*.png';\n"
     "                          D/STEM.EXT for each, in the input's format where it can be\n"
     "                          written, else PNG. An image that fails is reported and the\n"
     "                          rest go on (exit 3 at the end); Ctrl-C keeps what is written\n"
     "      --format png|jpg|bmp|tif  the outputs' format\n"
     "      --jobs N            N images at once (default: one for every core)\n"
     "      --in-place          write over the inputs (beside them without --out-dir)\n"},
    {"edit", RunEdit,
     "  edit IN OUT [options]   open the module's own dialog over an image (needs a display):\n"
     "                          the formula editor, or a made filter's sliders; OK writes OUT\n"
     "                          filtered with what the dialog holds, Cancel writes nothing.\n"
     "                          apply's options; -r/-g/-b/-a, --ctl and --settings give the\n"
     "                          dialog its start values (apply --dialog does the same)\n"},
    {"settings", RunSettings,
     "  settings show F.ksf     the sliders and the four formulas of a settings file, escaped\n"
     "                          as the file stores them (\\r is a line break)\n"
     "  settings save F.ksf [--module M.qfl] [--settings IN.ksf] [-r/-g/-b/-a F] [--ctl K=V]\n"
     "                          write a settings file: the module's stored formulas and\n"
     "                          sliders, then IN's, then the options'\n"},
    {"make", RunMake,
     "  make NAME --title T --category C [options]\n"
     "                          make a standalone filter NAME.qfl beside the module, as the\n"
     "                          editor's Make button does; its formulas and sliders are the\n"
     "                          module's stored ones, then --settings F.ksf, -r/-g/-b/-a, --ctl\n"
     "      --copyright T, --author T  the about box's texts (at most 128 characters)\n"
     "      --map I=LABEL       offer map I (0..3) in the filter's dialog; repeatable\n"
     "      --control J=LABEL   offer slider J (0..7); not with the map that J belongs to\n"
     "      --dir D             make it in folder D\n"
     "      --force             replace a file of that name\n"
     "      --module M.qfl      the module to copy\n"
     "                          With no --map or --control the filter runs without a dialog;\n"
     "                          with one its title gets \"...\". Texts go in as the module's\n"
     "                          code page holds them: titles take 31 of its bytes, categories\n"
     "                          32, labels 64; NAME 32 characters (8 on the Windows 95 family)\n"},
    {"about", RunAbout, "  about [--module M.qfl]  show the module's about box\n"},
    {"filters", RunFilters,
     "  filters [--dir D]       list the modules (*.qfl) of a folder as a host menu would,\n"
     "                          made filters among them (default: the folder of qfhost.exe)\n"},
    {"check", RunCheck,
     "  check [--json] [--module M.qfl] [--] FORMULA\n"
     "                          compile one formula; print the result, the error span and\n"
     "                          the code length\n"},
    {"bench", RunBench,
     "  bench [--size WxH] [--reps N] [--threads N] [--json] [--module M.qfl] [LIST]\n"
     "        [-f NAME=FORMULA]\n"
     "                          time the compile and the full run of each formula of a\n"
     "                          list (one 'name formula' a line, e.g. bench/formulas.txt)\n"
     "                          on a generated RGB image (default 2048x2048)\n"},
};

// The stream is the caller's choice: stdout for help that was asked for, stderr when the command
// is missing, so that a piped output stays free of it.
void PrintUsage(FILE* out) {
    std::fprintf(out, "usage: %s COMMAND [arguments]\n\n", ProgramName());
    // Written with fputs, not as a format, so a percent sign in a command's text needs no
    // doubling. The text that follows the loop is a format, and there it would.
    for (const Command& command : kCommands) std::fputs(command.usage, out);
    std::fprintf(out, "  --help                  this text\n"
                 "\n"
                 "Without --dialog, apply runs a temporary copy of the module that holds this run's\n"
                 "formulas and slider values (the module's stored ones for the rest) and shows no\n"
                 "dialog. Ctrl-C stops a run; nothing is written then.\n"
                 "\n"
                 "This host is %d-bit and loads %d-bit modules. bin/corvella starts the host of a\n"
                 "module's width by itself; its --width 32|64 chooses the module when no --module is given.\n"
                 "\n"
                 "exit codes: 0 done, 1 cancelled or aborted (also Ctrl-C), 2 bad usage (also a formula\n"
                 "that does not compile), 3 a file could not be read or written, 4 the module failed\n",
                 int(kHostWidth), int(kHostWidth));
}

// Tested against the first word only, and before the table, so a command named help could not be
// reached. A --help further along goes to the command, which can answer with kShowHelp.
bool IsHelp(const char* word) {
    return std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0 || std::strcmp(word, "help") == 0;
}

int RunCommandLine(int argc, char** argv) {
    // With no command word argv[1] is not an argument, so this test has to come before it is read.
    if (argc < 2) {
        PrintUsage(stderr);
        return ExitUsage;
    }
    const char* word = argv[1];
    if (IsHelp(word)) {
        PrintUsage(stdout);
        return ExitDone;
    }
    for (const Command& command : kCommands) {
        // The whole word must match, in the same case; abbreviations are not accepted.
        if (std::strcmp(word, command.name) != 0) continue;
        // The program's name and the command word are taken off: for "qfhost check --json F" argc
        // is 4, and the command gets 2 arguments, starting with --json.
        int code = command.run(argc - 2, argv + 2);
        // kShowHelp is a signal to this function and not an exit code, so it must not get out to
        // wmain.
        if (code != kShowHelp) return code;
        PrintUsage(stdout);
        // Help counts as success, also when it was asked for through a command.
        return ExitDone;
    }
    return Fail(ExitUsage, "unknown command '%s' (see --help)", word);
}

}  // namespace

// The UTF-16 entry (-municode), so that no argument passes through the ANSI
// code page.
int wmain(int argc, wchar_t** wideArgv) {
    // Answered ahead of everything else, so this run installs no handler, announces no start and
    // records no outcome. It must be the sole argument; with others beside it the word is treated
    // as a command.
    if (argc == 2 && std::wcscmp(wideArgv[1], kDesktopProbe) == 0) return AnswerDesktopProbe();
    // From here on Ctrl-C sets interruptRequested and no longer ends the process at once. The
    // first request also starts a thread that ends the process if it still runs 10 seconds later,
    // so it is installed before any command can begin work.
    InstallInterruptHandler();
    AnnounceStart();
    SetUpConsoleText();
    char** argv = nullptr;
    // Commands see UTF-8 only. If the conversion fails no command runs, and the failure still
    // passes through the flushes and RecordOutcome below.
    int code = Utf8Arguments(argc, wideArgv, &argv) ? RunCommandLine(argc, argv)
                                                    : Fail(ExitUsage, "out of memory for the arguments");
    // Both streams are emptied before the outcome is recorded, so buffered text has left the
    // program by then.
    std::fflush(stdout);
    std::fflush(stderr);
    // Gets the same code that the process returns, whether the command succeeded or not.
    RecordOutcome(code);
    return code;
}
