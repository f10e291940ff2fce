// Worker threads on Win32: CreateThread, one auto-reset event for the
// workers' signals, and a join on the thread handles. The host's thread
// starts the first worker only; every worker starts two more before it
// works, so that the starts (slow under some systems) overlap with the work
// instead of holding up the host's thread one after another.
#include "frame/worker_threads.h"

#include <windows.h>

#include <cstdlib>

#include "hostkit/hostkit.h"

namespace {

constexpr DWORD kWaitSliceMs = 50;  // a lost wake costs at most this long
constexpr SIZE_T kWorkerStack = 256 * 1024;

struct WorkerStart {
    WorkerTeam* team;
    int32_t index;
};

}  // namespace

struct WorkerTeam {
    WorkerProc proc;
    void* context;
    HANDLE signal;
    int32_t count;
    volatile LONG settled;        // workers started, or known never to start
    HANDLE threads[kMaxWorkers];  // written by whoever started the worker, before settled counts it
    WorkerStart starts[kMaxWorkers];
};

namespace {

// Worker `index` starts workers 2 index + 1 and 2 index + 2.
int32_t TreeSize(int32_t index, int32_t count) {
    if (index >= count) return 0;
    return 1 + TreeSize(2 * index + 1, count) + TreeSize(2 * index + 2, count);
}

DWORD WINAPI WorkerMain(void* argument);

// A worker that does not start takes the ones it would have started along.
void StartOne(WorkerTeam* team, int32_t index) {
    if (index >= team->count) return;
    team->starts[index] = WorkerStart{team, index};
    HANDLE thread = CreateThread(nullptr, kWorkerStack, WorkerMain, &team->starts[index],
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    team->threads[index] = thread;
    InterlockedExchangeAdd(&team->settled, thread ? 1 : TreeSize(index, team->count));
    SetEvent(team->signal);
}

DWORD WINAPI WorkerMain(void* argument) {
    const WorkerStart* start = static_cast<const WorkerStart*>(argument);
    WorkerTeam* team = start->team;
    const int32_t index = start->index;
    StartOne(team, 2 * index + 1);
    StartOne(team, 2 * index + 2);
    team->proc(team, team->context, index);
    SignalHost(team);
    return 0;
}

int32_t ProcessorCount() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? int32_t(info.dwNumberOfProcessors) : 1;
}

}  // namespace

int32_t WorkerLimit() {
    char text[16];
    DWORD length = GetEnvironmentVariableA(kThreadLimitVariable, text, sizeof text);
    if (length > 0 && length < sizeof text) {
        char* end = nullptr;
        long value = std::strtol(text, &end, 10);
        if (end != text && *end == 0 && value >= 1 && value <= kMaxWorkers) return int32_t(value);
    }
    int32_t processors = ProcessorCount();
    return processors < kMaxWorkers ? processors : kMaxWorkers;
}

WorkerTeam* StartWorkers(int32_t count, WorkerProc proc, void* context) {
    if (count < 1) return nullptr;
    if (count > kMaxWorkers) count = kMaxWorkers;
    auto* team = static_cast<WorkerTeam*>(NewPtr(int32_t(sizeof(WorkerTeam))));
    if (!team) return nullptr;
    team->proc = proc;
    team->context = context;
    team->count = count;
    team->signal = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (team->signal) StartOne(team, 0);
    if (!team->signal || !team->threads[0]) {
        if (team->signal) CloseHandle(team->signal);
        DisposPtr(team);
        return nullptr;
    }
    return team;
}

void SignalHost(WorkerTeam* team) { SetEvent(team->signal); }

void WaitForWorkers(WorkerTeam* team) { WaitForSingleObject(team->signal, kWaitSliceMs); }

void JoinWorkers(WorkerTeam* team) {
    if (!team) return;
    while (InterlockedCompareExchange(&team->settled, 0, 0) < team->count) WaitForWorkers(team);
    HANDLE started[kMaxWorkers];
    DWORD n = 0;
    for (int32_t i = 0; i < team->count; ++i)
        if (team->threads[i]) started[n++] = team->threads[i];
    WaitForMultipleObjects(n, started, TRUE, INFINITE);
    for (DWORD i = 0; i < n; ++i) CloseHandle(started[i]);
    CloseHandle(team->signal);
    DisposPtr(team);
}
