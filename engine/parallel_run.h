// The full run on worker threads. Workers fill bands of rows, each with its
// own copy of the evaluation context (the state's head, which the routines
// address through their argument); the host's thread, one of them, calls
// the host's abort query and progress report in row order, after each tenth
// row is done, exactly as one thread would. The output and the state
// afterwards are those of one thread. A limit of n threads counts the
// host's: n - 1 work beside it.
#pragma once

#include <cstdint>

#include "records/filter_state.h"
#include "engine/pixel_rows.h"
#include "records/host_block.h"

constexpr int32_t kNotForWorkers = -1;

// The pixel loop's result (1 all rows, 0 stopped by the host), or
// kNotForWorkers, with nothing done, for a run that stays on the host's
// thread: a small area, a thread limit of 1, no worker started, or a routine
// that carries state from pixel to pixel ("put", "get", "rst") or whose
// traits are unknown. "rnd" alone is fine: each band starts from the
// generator skipped ahead by the draws of the rows above it.
int32_t RunPixelsOnWorkers(FilterState* state, const HostFilterBlock* block, const PlanePlan& plan);
