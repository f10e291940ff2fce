// The installed routines: one block of code memory, a region per plane, and
// a copy of the code each region translates.
#include "engine/routines.h"

#include <cstring>

#include "frame/platform.h"

namespace {

constexpr int32_t kRoutineMemorySize = kFormulaCount * kRoutineCapacity;

struct InstalledRoutines {
    uint8_t* memory;                                 // kRoutineMemorySize bytes, or null
    int32_t length[kFormulaCount];                   // 0: no routine
    int32_t sourceLength[kFormulaCount];
    uint8_t source[kFormulaCount][kCodeBufferSize];  // the code buffer's bytes it translates
};

InstalledRoutines installed;

void DropAll() {
    for (int32_t& length : installed.length) length = 0;
}

}  // namespace

int32_t InstallRoutines(const FilterState* state, const RoutineCode code[kFormulaCount]) {
    int32_t result = installed.memory ? MakeCodeWritable(installed.memory, kRoutineMemorySize)
                                      : AllocateCodeMemory(kRoutineMemorySize, &installed.memory);
    if (result != kCodeMemoryDone) {
        if (result == kCodeMemoryNotAllocated) installed.memory = nullptr;
        DropAll();
        return result;
    }
    for (int32_t p = 0; p < kFormulaCount; ++p) {
        if (code[p].length < 0) continue;
        const int32_t sourceLength = state->codeLength[p];
        if (code[p].length == 0 || code[p].length > kRoutineCapacity || sourceLength <= 0 ||
            sourceLength > kCodeBufferSize) {
            installed.length[p] = 0;
            continue;
        }
        std::memcpy(installed.memory + p * kRoutineCapacity, code[p].bytes, size_t(code[p].length));
        std::memcpy(installed.source[p], state->codeBuffer[p], size_t(sourceLength));
        installed.sourceLength[p] = sourceLength;
        installed.length[p] = code[p].length;
    }
    result = MakeCodeExecutable(installed.memory, kRoutineMemorySize);
    if (result != kCodeMemoryDone) DropAll();
    return result;
}

FormulaRoutine RoutineOf(const FilterState* state, int32_t plane) {
    if (plane < 0 || plane >= kFormulaCount || installed.length[plane] <= 0) return nullptr;
    if (std::memcmp(state->codeBuffer[plane], installed.source[plane], size_t(installed.sourceLength[plane])) != 0)
        return nullptr;
    return reinterpret_cast<FormulaRoutine>(installed.memory + plane * kRoutineCapacity);
}

const uint8_t* RoutineMemory(int32_t* size) {
    *size = installed.memory ? kRoutineMemorySize : 0;
    return installed.memory;
}
