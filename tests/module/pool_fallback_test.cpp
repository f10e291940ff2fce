// The worker pool as it runs on the Windows 95 family, whose kernel lacks
// SignalObjectAndWait and QueueUserAPC: this executable builds the pool
// without them. Each run's workers do their part once and have ended when
// JoinWorkers returns, so that no thread is left in the module's code
// between runs; runs follow one another as often as a host likes.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "platform/worker_threads.h"
#include "tests/module/thread_count.h"

namespace {

struct RunRecord {
    volatile LONG calls[kMaxWorkers];
    volatile LONG done;
};

void CountCall(WorkerTeam* team, void* context, int32_t worker) {
    auto* run = static_cast<RunRecord*>(context);
    InterlockedIncrement(&run->calls[worker]);
    Sleep(worker % 3);  // the workers finish in no fixed order
    InterlockedIncrement(&run->done);
    SignalHost(team);
}

TEST(PoolWithoutNewerCalls, EveryRunsWorkersDoTheirPartOnceAndHaveEndedWhenItReturns) {
    for (int32_t count : {1, 2, 3, 7, 16, kMaxWorkers}) {
        for (int round = 0; round < 3; ++round) {
            static RunRecord run;
            std::memset(&run, 0, sizeof run);
            const ThreadCount before = ThreadsSoFar();
            WorkerTeam* team = StartWorkers(count, CountCall, &run);
            ASSERT_NE(team, nullptr) << count;
            // The host's thread waits for the workers' signals, as the pixel loop does.
            while (InterlockedCompareExchange(&run.done, 0, 0) < count) WaitForWorkers(team);
            JoinWorkers(team);
            const ThreadCount threads = ThreadsSince(before);
            EXPECT_EQ(threads.started, count) << count << " workers, round " << round;
            EXPECT_EQ(threads.ended, threads.started) << count << " workers, round " << round;
            for (int32_t i = 0; i < count; ++i) EXPECT_EQ(run.calls[i], 1) << "worker " << i << " of " << count;
        }
    }
}

// The calls that end idle workers find none, at any time.
TEST(PoolWithoutNewerCalls, NothingIsLeftToEnd) {
    static RunRecord run;
    std::memset(&run, 0, sizeof run);
    const ThreadCount before = ThreadsSoFar();
    WorkerTeam* team = StartWorkers(4, CountCall, &run);
    ASSERT_NE(team, nullptr);
    JoinWorkers(team);
    EndIdleWorkersBeyond(0);
    EndWorkersOfThread(GetCurrentThreadId());
    const ThreadCount threads = ThreadsSince(before);
    EXPECT_EQ(run.done, 4);
    EXPECT_EQ(threads.started, 4);
    EXPECT_EQ(threads.ended, 4);
    // The pool is free again for the next run.
    std::memset(&run, 0, sizeof run);
    team = StartWorkers(2, CountCall, &run);
    ASSERT_NE(team, nullptr);
    JoinWorkers(team);
    EXPECT_EQ(run.done, 2);
}

}  // namespace
