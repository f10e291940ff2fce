// The images of a batch apply: folders and wildcard patterns expanded into
// image files, and the output each one gets, checked before anything runs.
#pragma once

#include <cstddef>

struct BatchItem {
    char* input;    // UTF-8, as given or as expanded
    char* output;
};

struct BatchPlan {
    BatchItem* items;
    int count;
};

// Each argument is an image file, a folder (its PNG, JPEG, BMP and TGA files,
// by name), or a pattern with * and ? in its file name part. The same file
// named twice is taken once. Returns an exit code, the error printed.
int ExpandInputs(const char* const* args, int argCount, BatchPlan* plan);

// The output of every input: its stem with the extension of `format` (png,
// bmp, jpg, tif; null: the input's own where this host writes it, else png), in
// outDir, or beside the input when outDir is null. Refused (ExitUsage, the
// error printed): an unknown or unwritable format, two inputs with one
// output, and an output that is an input, unless it is its own and inPlace.
int PlanOutputs(BatchPlan* plan, const char* outDir, const char* format, bool inPlace);

void FreePlan(BatchPlan* plan);
