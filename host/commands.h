// The substitute host's commands; each takes the arguments after its word
// and returns the exit code.
#pragma once

int RunApply(int argc, char** argv);
int RunAbout(int argc, char** argv);
int RunFilters(int argc, char** argv);
int RunBench(int argc, char** argv);
