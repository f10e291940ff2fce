// The substitute host's commands. Each takes the arguments after its word
// and returns an exit code, or kShowHelp for the usage text.
#pragma once

struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
    const char* usage;   // its lines of the usage text, each ending in a line break
};

int RunApply(int argc, char** argv);
int RunEdit(int argc, char** argv);
int RunAbout(int argc, char** argv);
int RunFilters(int argc, char** argv);
int RunCheck(int argc, char** argv);
int RunBench(int argc, char** argv);
int RunSettings(int argc, char** argv);
int RunMake(int argc, char** argv);
