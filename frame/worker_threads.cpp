// Worker threads on Win32: CreateThread, one auto-reset event for the
// workers' signals, and a join on the thread handles.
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
    HANDLE threads[kMaxWorkers];
    WorkerStart starts[kMaxWorkers];
};

namespace {

DWORD WINAPI WorkerMain(void* argument) {
    const WorkerStart* start = static_cast<const WorkerStart*>(argument);
    start->team->proc(start->team, start->team->context, start->index);
    SignalHost(start->team);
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

WorkerTeam* StartWorkers(int32_t count, WorkerProc proc, void* context, int32_t* started) {
    *started = 0;
    if (count < 1) return nullptr;
    if (count > kMaxWorkers) count = kMaxWorkers;
    auto* team = static_cast<WorkerTeam*>(NewPtr(int32_t(sizeof(WorkerTeam))));
    if (!team) return nullptr;
    team->proc = proc;
    team->context = context;
    team->signal = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!team->signal) {
        DisposPtr(team);
        return nullptr;
    }
    for (int32_t i = 0; i < count; ++i) {
        team->starts[i] = WorkerStart{team, i};
        HANDLE thread = CreateThread(nullptr, kWorkerStack, WorkerMain, &team->starts[i], 0, nullptr);
        if (!thread) break;
        team->threads[team->count++] = thread;
    }
    if (team->count == 0) {
        CloseHandle(team->signal);
        DisposPtr(team);
        return nullptr;
    }
    *started = team->count;
    return team;
}

void SignalHost(WorkerTeam* team) { SetEvent(team->signal); }

void WaitForWorkers(WorkerTeam* team) { WaitForSingleObject(team->signal, kWaitSliceMs); }

void JoinWorkers(WorkerTeam* team) {
    if (!team) return;
    WaitForMultipleObjects(DWORD(team->count), team->threads, TRUE, INFINITE);
    for (int32_t i = 0; i < team->count; ++i) CloseHandle(team->threads[i]);
    CloseHandle(team->signal);
    DisposPtr(team);
}
