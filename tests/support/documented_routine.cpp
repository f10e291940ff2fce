// Documented routines in code memory of the tests' own, made writable for
// each copy and executable again before it runs.
#include "tests/support/documented_routine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr int32_t kCopySize = 2 * kCodeBufferSize;

}  // namespace

const uint8_t* ExecutableCopy(const uint8_t* code, int32_t length) {
    static uint8_t* memory = nullptr;
    if (length <= 0 || length > kCopySize) return nullptr;
    if (!memory && AllocateCodeMemory(kCopySize, &memory) != kCodeMemoryDone) memory = nullptr;
    if (!memory || MakeCodeWritable(memory, kCopySize) != kCodeMemoryDone) return nullptr;
    std::memcpy(memory, code, size_t(length));
    return MakeCodeExecutable(memory, kCopySize) == kCodeMemoryDone ? memory : nullptr;
}

#ifndef _WIN64
int32_t RunDocumented(const uint8_t* code, int32_t length, FilterState* state) {
    const uint8_t* routine = ExecutableCopy(code, length);
    if (!routine) {
        std::fprintf(stderr, "no executable copy of a %d-byte routine\n", int(length));
        std::abort();
    }
    return CallFormula(routine, state);
}
#endif
