// apply over a set of images: apply IN... --out-dir D (or --in-place), one
// process, one loaded run copy and one check of the formulas for the set.
#pragma once

// Whether apply's arguments ask for the batch form: --out-dir, --in-place,
// --format or --jobs among its options.
bool IsBatchApply(int argc, char** argv);
// argv: the arguments after "apply". Returns an exit code or kShowHelp.
int RunBatchApply(int argc, char** argv);
