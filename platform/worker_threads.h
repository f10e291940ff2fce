// Worker threads for the full run of the pixel loop: a pool of the
// platform's own threads, started on first use and kept between runs, each
// asleep on its own event while idle. The host's thread wakes them for a
// run, waits for their signals, and before the selector returns waits until
// every one is asleep again, so that between runs no worker runs the
// module's code: the module may then be unloaded, or the process end, at
// any time. Where the system lacks the calls an idle worker needs (the
// Windows 95 family), each run's workers end with the run instead.
#pragma once

#include <cstdint>

// A process's limit on the workers of a full run: the environment variable
// holds a number 1..kMaxWorkers. Unset or anything else: every processor.
constexpr char kThreadLimitVariable[] = "CORVELLA_THREADS";
constexpr int32_t kMaxWorkers = 64;

// The workers a full run may use now: 1..kMaxWorkers.
int32_t WorkerLimit();
// Whether text is a limit the variable may hold (a number 1..kMaxWorkers).
bool ParseThreadLimit(const char* text, int32_t* limit);

struct WorkerTeam;
using WorkerProc = void (*)(WorkerTeam* team, void* context, int32_t worker);

// Ends the pool's idle workers beyond the first `keep`, so that the pool
// holds no more threads than the limit allows.
void EndIdleWorkersBeyond(int32_t keep);

// Wakes up to count workers of the pool, each running proc(team, context,
// its index 0..count - 1); those the pool lacks are started. Returns the
// team, or null when the pool is in use or not even the first worker could
// run; started workers may still be starting, and any of them may fail to,
// so proc must not count on a given number.
WorkerTeam* StartWorkers(int32_t count, WorkerProc proc, void* context);
// From a worker: wakes the host's thread if it waits in WaitForWorkers.
void SignalHost(WorkerTeam* team);
// On the host's thread: sleeps until a worker signals, or a short while.
void WaitForWorkers(WorkerTeam* team);
// Waits until every worker of the run has returned from proc and is idle
// again, outside the module's code; the pool is free for the next run.
void JoinWorkers(WorkerTeam* team);

// From the module's load-time entry, under the system's loader lock; neither
// waits. The module leaves the process while it goes on: every idle worker
// ends without returning to the module's code.
void EndWorkersAtUnload();
// A thread leaves the process: when it ran the pool's last run, the pool
// ends, so that idle workers never keep a process alive whose host's thread
// has gone.
void EndWorkersOfThread(uint32_t threadId);
