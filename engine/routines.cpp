// The installed routines: one block of code memory, a region per plane, and
// a copy of the code each region translates.
#include "engine/routines.h"

#include <cstring>

#include "platform/platform.h"

namespace {

constexpr int32_t kRowMemoryStart = kFormulaCount * kRoutineCapacity;
constexpr int32_t kRoutineMemorySize = kRowMemoryStart + kRowRoutineCount * kRowRoutineCapacity;

struct InstalledRoutines {
    uint8_t* memory;                                 // kRoutineMemorySize bytes, or null
    int32_t length[kFormulaCount];                   // 0: no routine
    int32_t rowLength[kRowRoutineCount];             // 0: no row routine
    int32_t sourceLength[kFormulaCount];
    uint8_t source[kFormulaCount][kCodeBufferSize];  // the code buffer's bytes it translates
};

InstalledRoutines installed;

void DropAll() {
    for (int32_t& length : installed.length) length = 0;
    for (int32_t& length : installed.rowLength) length = 0;
}

}  // namespace

int32_t InstallRoutines(const FilterState* state, const RoutineCode code[kFormulaCount], const RoutineCode* rows) {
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
    for (int32_t r = 0; r < kRowRoutineCount; ++r) {
        const bool fits = rows && rows[r].length > 0 && rows[r].length <= kRowRoutineCapacity;
        installed.rowLength[r] = fits ? rows[r].length : 0;
        if (fits)
            std::memcpy(installed.memory + kRowMemoryStart + r * kRowRoutineCapacity, rows[r].bytes,
                        size_t(rows[r].length));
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

RowRoutine RowRoutineOf(const FilterState* state, int32_t planes) {
    const int32_t r = planes - kRowPlanesFirst;
    if (r < 0 || r >= kRowRoutineCount || installed.rowLength[r] <= 0) return nullptr;
    for (int32_t p = 0; p < planes; ++p)
        if (!RoutineOf(state, p)) return nullptr;
    return reinterpret_cast<RowRoutine>(installed.memory + kRowMemoryStart + r * kRowRoutineCapacity);
}
