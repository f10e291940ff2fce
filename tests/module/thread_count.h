// Threads started and ended in this test process, counted by a TLS callback
// of the executable, which the system calls for every thread that starts or
// ends: the module's workers show here without the module's help. Only the
// threads that start in the module count: not those that Wine starts from
// its own libraries, nor the executable's own (the test framework's and the
// fixture's); where the code under test is linked into the executable, its
// threads count, but for the test framework's.
#pragma once

#include <cstdint>

struct ThreadCount {
    int32_t started;
    int32_t ended;
};

ThreadCount ThreadsSoFar();
// Threads started and ended since `before`.
ThreadCount ThreadsSince(const ThreadCount& before);
// Threads started and ended since `before`, once every thread started since
// has ended, or once `timeoutMs` have passed (threads end asynchronously).
ThreadCount ThreadsSinceAllEnded(const ThreadCount& before, uint32_t timeoutMs = 10000);
// The processors the system reports, as the module's default limit sees them.
int32_t ProcessorCount();
// Sets the module's thread limit variable, or removes it for null.
void SetThreadLimit(const char* value);
