// Worker threads for the full run of the pixel loop.
#pragma once

#include <cstdint>

// A process's limit on the workers of a full run: the environment variable
// holds a number 1..kMaxWorkers. Unset or anything else: every processor.
constexpr char kThreadLimitVariable[] = "CORVELLA_THREADS";
constexpr int32_t kMaxWorkers = 64;
