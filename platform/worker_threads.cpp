// The worker pool on Win32. Each worker goes idle with SignalObjectAndWait:
// it sets its idle event and begins to wait for a wake event in one call,
// so that once the host's thread sees it idle it is inside the system's
// code, and leaves it only when woken for the next run. A worker ends by an
// asynchronous procedure call of the system's ExitThread queued to that
// alertable wait: it ends there, never returning into the module, and
// ending it needs neither a wait nor the module's code, so it is safe under
// the loader lock and while the module is being unmapped. The events a
// worker waits for must stay open until it has ended (the system may
// restart the wait on their handles before it delivers the call): outside
// the loader lock the pool waits for that and closes its own; under it (the
// module leaving the process, or the host's thread ending) it cannot wait,
// and leaves them open. The wake events that the workers share are never
// closed.
//
// SignalObjectAndWait (NT 4.0 and later) and QueueUserAPC are not in the
// kernel of the Windows 95 family, so both are looked up at run time.
// Without them the pool keeps no idle workers: a run's workers end when
// their part is done, and the host's thread waits for their threads to end
// before the selector returns, which asks nothing of either call and leaves
// no thread in the module's code between runs.
//
// A wake is a round trip through the system, slow under some: under Wine
// each goes through its server, and on a busy machine one call may keep its
// caller a millisecond or more. So the host's thread wakes worker 0 alone,
// with an event of its own, and goes to work; worker 0 wakes all the other
// idle workers with one call, setting the run's manual-reset event, which
// they all wait for. Two such events take turns, one a run, and worker 0
// resets the last run's before anyone can wait for it again. Every idle
// worker wakes; those the run does not need go back to sleep at once.
// Workers the pool lacks start in a tree, so that the starts, each slower
// still, overlap with one another and with the work: the first new one is
// started by worker 0 (by the host's thread when the pool is empty), and
// each new worker starts two more before it works.
#include "platform/worker_threads.h"

#include <windows.h>

#include <cstdlib>
#include <initializer_list>

namespace {

constexpr DWORD kWaitSliceMs = 50;  // a lost wake costs at most this long
constexpr SIZE_T kWorkerStack = 256 * 1024;

using SignalAndWaitCall = DWORD(WINAPI*)(HANDLE signal, HANDLE wait, DWORD milliseconds, BOOL alertable);
using QueueApcCall = DWORD(WINAPI*)(PAPCFUNC routine, HANDLE thread, ULONG_PTR argument);

struct Worker {
    HANDLE thread;
    HANDLE wake;  // worker 0's only, auto-reset: set by the host's thread for a run
    HANDLE idle;  // auto-reset: set by the worker as it goes to sleep
};

}  // namespace

struct WorkerTeam {
    WorkerProc proc;              // the current run
    void* context;
    int32_t count;                // workers woken or started for it: 0 .. count - 1
    int32_t firstNew;             // of them started for it: firstNew .. count - 1
    int32_t woken;                // idle workers woken, needed or not: 0 .. woken - 1
    HANDLE go[2];                 // manual-reset: wakes workers 1 and up, set for a run, the two in turn
    int32_t turn;                 // the one set for the current run
    volatile LONG settled;        // new workers started, or known never to start
    HANDLE signal;                // auto-reset: a worker's signal to the host's thread
    PAPCFUNC exitThread;          // the system's ExitThread, called as an APC
    SignalAndWaitCall signalAndWait;  // null where the system lacks it
    QueueApcCall queueApc;        // null where the system lacks it
    bool keepsIdle;               // workers stay between runs: both calls are there
    int32_t size;                 // idle workers of the pool: 0 .. size - 1
    DWORD owner;                  // the thread that ran the last run
    volatile LONG busy;           // 1 while a run or an ending holds the pool
    Worker workers[kMaxWorkers];  // written by whoever starts the worker, before settled counts it
};

namespace {

WorkerTeam pool;

bool Acquire() { return InterlockedCompareExchange(&pool.busy, 1, 0) == 0; }
void Release() { InterlockedExchange(&pool.busy, 0); }

// The new workers of a run start in a tree: the k-th of them starts the
// (2 k + 1)-th and the (2 k + 2)-th.
int32_t TreeSize(int32_t k, int32_t count) {
    if (k >= count) return 0;
    return 1 + TreeSize(2 * k + 1, count) + TreeSize(2 * k + 2, count);
}

DWORD WINAPI WorkerMain(void* argument);

void CloseWorker(Worker* worker) {
    for (HANDLE handle : {worker->thread, worker->wake, worker->idle})
        if (handle) CloseHandle(handle);
    *worker = Worker{};
}

// Starts the k-th new worker of the run. One that does not start takes the
// ones it would have started along.
void StartNew(int32_t k) {
    const int32_t index = pool.firstNew + k;
    if (index >= pool.count) return;
    Worker& w = pool.workers[index];
    w.wake = index == 0 ? CreateEventA(nullptr, FALSE, FALSE, nullptr) : nullptr;
    w.idle = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (w.idle && (index != 0 || w.wake))
        w.thread = CreateThread(nullptr, kWorkerStack, WorkerMain, reinterpret_cast<void*>(intptr_t(index)),
                                STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!w.thread) CloseWorker(&w);
    InterlockedExchangeAdd(&pool.settled, w.thread ? 1 : TreeSize(k, pool.count - pool.firstNew));
    SetEvent(pool.signal);
}

// Worker 0 of a run, woken by the host's thread, wakes the other idle
// workers with one call, the first wake event of the run; the last run's,
// which they wait for next, is reset first. Then the workers the pool lacks
// start.
void WakeTheOthers() {
    ResetEvent(pool.go[pool.turn ^ 1]);
    if (pool.woken > 1) SetEvent(pool.go[pool.turn]);
    if (pool.firstNew > 0) StartNew(0);
}

DWORD WINAPI WorkerMain(void* argument) {
    const int32_t index = int32_t(intptr_t(argument));
    const Worker& self = pool.workers[index];
    do {
        if (index == 0) WakeTheOthers();
        if (index >= pool.firstNew && index < pool.count) {
            StartNew(2 * (index - pool.firstNew) + 1);
            StartNew(2 * (index - pool.firstNew) + 2);
        }
        if (index < pool.count) pool.proc(&pool, pool.context, index);  // else woken for a run that needs fewer
    } while (pool.keepsIdle &&
             pool.signalAndWait(self.idle, index == 0 ? self.wake : pool.go[pool.turn ^ 1], INFINITE, TRUE) ==
                 WAIT_OBJECT_0);
    return 0;
}

constexpr DWORD kEndWaitMs = 5000;  // for workers ending outside the loader lock

// Ends the idle workers first .. size - 1: each leaves its wait through
// ExitThread. With mayWait, once they have ended their handles close (those
// of a worker that has not ended by then stay open); else only the threads'.
void EndWorkersFrom(int32_t first, bool mayWait) {
    HANDLE threads[kMaxWorkers];
    DWORD count = 0;
    for (int32_t i = first; i < pool.size; ++i) {
        Worker& w = pool.workers[i];
        if (w.thread && !(pool.queueApc && pool.queueApc(pool.exitThread, w.thread, 0))) {
            CloseWorker(&w);  // not alive to receive it
            continue;
        }
        if (w.thread) threads[count++] = w.thread;
    }
    const bool ended = mayWait && count > 0 && WaitForMultipleObjects(count, threads, TRUE, kEndWaitMs) == WAIT_OBJECT_0;
    for (int32_t i = first; i < pool.size; ++i) {
        Worker& w = pool.workers[i];
        if (!ended && w.thread) w.wake = w.idle = nullptr;  // left open for the wait it may restart
        CloseWorker(&w);
    }
    if (pool.size > first) pool.size = first;
}

// Until the listed workers are idle. A worker whose thread has ended (it
// cannot go idle) is dropped from the list; the result is the lowest index
// of such a worker, or `end` when there is none.
int32_t WaitUntilIdle(const int32_t* indices, int32_t count, int32_t end) {
    int32_t firstLost = end;
    HANDLE idle[kMaxWorkers];
    int32_t waiting[kMaxWorkers];
    for (int32_t i = 0; i < count; ++i) waiting[i] = indices[i];
    while (count > 0) {
        for (int32_t i = 0; i < count; ++i) idle[i] = pool.workers[waiting[i]].idle;
        if (WaitForMultipleObjects(DWORD(count), idle, TRUE, kWaitSliceMs) == WAIT_OBJECT_0) break;
        int32_t kept = 0;
        for (int32_t i = 0; i < count; ++i) {
            if (WaitForSingleObject(pool.workers[waiting[i]].thread, 0) == WAIT_OBJECT_0) {
                if (waiting[i] < firstLost) firstLost = waiting[i];
            } else {
                waiting[kept++] = waiting[i];
            }
        }
        count = kept;
    }
    return firstLost;
}

int32_t ProcessorCount() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? int32_t(info.dwNumberOfProcessors) : 1;
}

template <typename Call>
Call KernelCall(HMODULE kernel, const char* name) {
    FARPROC address = kernel ? GetProcAddress(kernel, name) : nullptr;
    return reinterpret_cast<Call>(reinterpret_cast<void*>(address));
}

// Looked up before the first worker starts, kept for the life of the module.
void LookUpKernelCalls() {
    static bool done = false;
    if (done) return;
    done = true;
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    // ExitThread takes one 32-bit argument, as an APC routine does.
    pool.exitThread = KernelCall<PAPCFUNC>(kernel, "ExitThread");
#ifndef WORKER_POOL_WITHOUT_NEWER_CALLS  // built so, the test of the fallback runs it here
    pool.signalAndWait = KernelCall<SignalAndWaitCall>(kernel, "SignalObjectAndWait");
    pool.queueApc = KernelCall<QueueApcCall>(kernel, "QueueUserAPC");
#endif
    pool.keepsIdle = pool.exitThread && pool.signalAndWait && pool.queueApc;
}

bool PoolReady() {
    LookUpKernelCalls();
    if (!pool.signal) pool.signal = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    for (HANDLE& go : pool.go)
        if (!go) go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return pool.signal && pool.go[0] && pool.go[1];
}

// Without idle workers: until every thread of the run has ended; then the
// run's workers are gone.
void EndRunWorkers(WorkerTeam* team) {
    HANDLE threads[kMaxWorkers];
    DWORD count = 0;
    for (int32_t i = 0; i < team->count; ++i)
        if (team->workers[i].thread) threads[count++] = team->workers[i].thread;
    if (count > 0) WaitForMultipleObjects(count, threads, TRUE, INFINITE);
    for (int32_t i = 0; i < team->count; ++i) CloseWorker(&team->workers[i]);
    team->size = 0;
}

}  // namespace

bool ParseThreadLimit(const char* text, int32_t* limit) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != 0 || value < 1 || value > kMaxWorkers) return false;
    *limit = int32_t(value);
    return true;
}

int32_t WorkerLimit() {
    char text[16];
    DWORD length = GetEnvironmentVariableA(kThreadLimitVariable, text, sizeof text);
    int32_t limit = 0;
    if (length > 0 && length < sizeof text && ParseThreadLimit(text, &limit)) return limit;
    int32_t processors = ProcessorCount();
    return processors < kMaxWorkers ? processors : kMaxWorkers;
}

void EndIdleWorkersBeyond(int32_t keep) {
    if (keep < 0) keep = 0;
    if (pool.size <= keep || !Acquire()) return;
    EndWorkersFrom(keep, true);
    Release();
}

WorkerTeam* StartWorkers(int32_t count, WorkerProc proc, void* context) {
    if (count < 1) return nullptr;
    if (count > kMaxWorkers) count = kMaxWorkers;
    if (!Acquire()) return nullptr;
    if (!PoolReady()) {
        Release();
        return nullptr;
    }
    pool.proc = proc;
    pool.context = context;
    pool.owner = GetCurrentThreadId();
    const int32_t woken = pool.size < count ? pool.size : count;
    pool.firstNew = woken;
    pool.count = count;
    pool.woken = pool.size;
    pool.settled = 0;
    pool.turn ^= 1;
    if (woken > 0) SetEvent(pool.workers[0].wake);
    else StartNew(0);
    if (woken == 0 && !pool.workers[0].thread) {
        Release();
        return nullptr;
    }
    return &pool;
}

void SignalHost(WorkerTeam* team) { SetEvent(team->signal); }

void WaitForWorkers(WorkerTeam* team) { WaitForSingleObject(team->signal, kWaitSliceMs); }

void JoinWorkers(WorkerTeam* team) {
    if (!team) return;
    while (InterlockedCompareExchange(&team->settled, 0, 0) < team->count - team->firstNew) WaitForWorkers(team);
    if (!team->keepsIdle) {
        EndRunWorkers(team);
        Release();
        return;
    }
    // The workers of the run and the idle ones woken beyond it.
    const int32_t total = team->woken > team->count ? team->woken : team->count;
    int32_t running[kMaxWorkers];
    int32_t runningCount = 0, size = total;
    for (int32_t i = 0; i < total; ++i) {
        if (team->workers[i].thread) running[runningCount++] = i;
        else if (i < size) size = i;
    }
    const int32_t lost = WaitUntilIdle(running, runningCount, total);
    if (lost < size) size = lost;
    // The pool keeps the workers below the first that failed to start or
    // was lost; those above it end.
    if (size < total) {
        if (team->size < total) team->size = total;
        EndWorkersFrom(size, true);
    } else if (team->size < size) {
        team->size = size;
    }
    Release();
}

void EndWorkersAtUnload() {
    if (!Acquire()) return;  // a run on another thread: nothing can be done for it here
    EndWorkersFrom(0, false);
    if (pool.signal) CloseHandle(pool.signal);
    pool.signal = nullptr;
}

void EndWorkersOfThread(uint32_t threadId) {
    if (pool.size == 0 || threadId != pool.owner || !Acquire()) return;
    EndWorkersFrom(0, false);
    Release();
}
