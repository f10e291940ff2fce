// The TLS callback that counts threads, and the thread limit of the process.
#include "tests/frame/thread_count.h"

#include <windows.h>

#include "frame/worker_threads.h"

namespace {

volatile LONG started = 0;
volatile LONG ended = 0;

void NTAPI CountThread(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_THREAD_ATTACH) InterlockedIncrement(&started);
    else if (reason == DLL_THREAD_DETACH) InterlockedIncrement(&ended);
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

int32_t ProcessorCount() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return int32_t(info.dwNumberOfProcessors);
}

void SetThreadLimit(const char* value) { SetEnvironmentVariableA(kThreadLimitVariable, value); }
