// Worker threads for the full run of the pixel loop, on the platform's own
// threads. The host's thread starts them, waits for their signals and joins
// them before the selector returns; no worker outlives a call.
#pragma once

#include <cstdint>

// A process's limit on the workers of a full run: the environment variable
// holds a number 1..kMaxWorkers. Unset or anything else: every processor.
constexpr char kThreadLimitVariable[] = "CORVELLA_THREADS";
constexpr int32_t kMaxWorkers = 64;

// The workers a full run may use now: 1..kMaxWorkers.
int32_t WorkerLimit();

struct WorkerTeam;
using WorkerProc = void (*)(WorkerTeam* team, void* context, int32_t worker);

// Starts up to count workers, each running proc(team, context, its index)
// and signalling the host when it returns. Returns the team, or null when
// not even the first started; the others may still be starting, and any of
// them may fail to, so proc must not count on a given number.
WorkerTeam* StartWorkers(int32_t count, WorkerProc proc, void* context);
// From a worker: wakes the host's thread if it waits in WaitForWorkers.
void SignalHost(WorkerTeam* team);
// On the host's thread: sleeps until a worker signals, or a short while.
void WaitForWorkers(WorkerTeam* team);
// Waits until every worker that started has returned, and releases the team.
void JoinWorkers(WorkerTeam* team);
