// The TLS callback that counts threads, and the thread limit of the process.
#include "tests/module/thread_count.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/worker_threads.h"

#ifdef THREAD_COUNT_IN_EXECUTABLE
#include <gtest/gtest.h>
#endif

namespace {

volatile LONG started = 0;
volatile LONG ended = 0;

constexpr ULONG kThreadStartAddress = 9;  // the thread information class of the start routine
using QueryThread = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

#ifdef THREAD_COUNT_IN_EXECUTABLE
// The test framework starts a thread of its own for every thread that first
// touches its per-thread state (a trace, a failure), to watch for its end;
// the main thread's watcher starts at a moment of its own, perhaps during a
// run, and lives as long as the process. Its start routine is learned
// before the first test, from the watcher of a helper thread of ours, and no
// thread that starts there counts.
volatile LONG learning = 0;
void* volatile frameworkWatcher = nullptr;

DWORD WINAPI TouchFrameworkState(void*) {
    testing::ScopedTrace trace(__FILE__, __LINE__, "the thread count learns the test framework's watcher");
    return 0;
}

class LearnFrameworkWatcher : public testing::Environment {
    void SetUp() override {
        InterlockedExchange(&learning, 1);
        HANDLE helper = CreateThread(nullptr, 0, TouchFrameworkState, nullptr, 0, nullptr);
        if (helper) {
            WaitForSingleObject(helper, INFINITE);
            CloseHandle(helper);
            for (const DWORD start = GetTickCount(); !frameworkWatcher && GetTickCount() - start < 10000;) Sleep(1);
        }
        InterlockedExchange(&learning, 0);
        if (!frameworkWatcher) std::fprintf(stderr, "thread count: the test framework's watcher thread did not show\n");
    }
};

[[maybe_unused]] testing::Environment* const learner = testing::AddGlobalTestEnvironment(new LearnFrameworkWatcher);
#endif

// The threads that count are those that run the code under test: their start
// routine lies in the module, a library loaded beside the executable. Wine
// starts threads of its own in a process now and then (a thread pool's, a
// console's), from the system's libraries; the executable starts threads of
// its own too (the test framework's, which watch each thread that touches its
// per-thread state, and start at a moment of their own, and the fixture's),
// from the executable's code. Neither counts. Where the code under test is
// linked into the executable, built with THREAD_COUNT_IN_EXECUTABLE, the
// executable's threads count too, but for the test framework's watchers. A
// thread whose start is unknown counts, so that nothing of ours is missed.
bool StartsInCodeUnderTest([[maybe_unused]] bool attaching) {
    static FARPROC entry = GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationThread");
    static QueryThread query = reinterpret_cast<QueryThread>(reinterpret_cast<void*>(entry));
    void* start = nullptr;
    if (!query || query(GetCurrentThread(), kThreadStartAddress, &start, sizeof start, nullptr) != 0) return true;
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(start), &module))
        return true;
#ifdef THREAD_COUNT_IN_EXECUTABLE
    if (module == GetModuleHandleA(nullptr)) {
        if (start == reinterpret_cast<void*>(&TouchFrameworkState)) return false;
        if (attaching && learning) InterlockedCompareExchangePointer(&frameworkWatcher, start, nullptr);
        if (start == frameworkWatcher) return false;
    }
#else
    if (module == GetModuleHandleA(nullptr)) return false;
#endif
    char path[MAX_PATH];
    char system[MAX_PATH];
    UINT systemLength = GetSystemDirectoryA(system, MAX_PATH);
    if (GetModuleFileNameA(module, path, MAX_PATH) == 0 || systemLength == 0 || systemLength >= MAX_PATH) return true;
    return _strnicmp(path, system, systemLength) != 0;
}

void NTAPI CountThread(PVOID, DWORD reason, PVOID) {
    if (reason != DLL_THREAD_ATTACH && reason != DLL_THREAD_DETACH) return;
    if (!StartsInCodeUnderTest(reason == DLL_THREAD_ATTACH)) return;
    InterlockedIncrement(reason == DLL_THREAD_ATTACH ? &started : &ended);
}

}  // namespace

// The runtime calls every callback between its .CRT$XLA and .CRT$XLZ markers.
extern "C" __attribute__((section(".CRT$XLY"), used)) const PIMAGE_TLS_CALLBACK threadCountHook = CountThread;

ThreadCount ThreadsSoFar() {
    return ThreadCount{int32_t(InterlockedCompareExchange(&started, 0, 0)),
                       int32_t(InterlockedCompareExchange(&ended, 0, 0))};
}

ThreadCount ThreadsSince(const ThreadCount& before) {
    ThreadCount now = ThreadsSoFar();
    return ThreadCount{now.started - before.started, now.ended - before.ended};
}

ThreadCount ThreadsSinceAllEnded(const ThreadCount& before, uint32_t timeoutMs) {
    const DWORD start = GetTickCount();
    ThreadCount since = ThreadsSince(before);
    while (since.ended < since.started && GetTickCount() - start < timeoutMs) {
        Sleep(5);
        since = ThreadsSince(before);
    }
    return since;
}

int32_t ProcessorCount() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return int32_t(info.dwNumberOfProcessors);
}

void SetThreadLimit(const char* value) { SetEnvironmentVariableA(kThreadLimitVariable, value); }
