// Per-run preparation: slider values, the four maps, the random generator
// and the cells, set before every full run and every preview.
#include <cstring>

#include "engine/engine.h"
#include "records/filter_state.h"
#include "platform/module_globals.h"

namespace {

constexpr int32_t kSeedBase = 161803398;
constexpr int16_t kFirstNext = 0;   // draw indices of a freshly seeded generator
constexpr int16_t kFirstNextP = 31;

int32_t Wrap(uint32_t value) { return int32_t(value); }

}  // namespace

void PrepareRun() {
    FilterState* state = currentState;
    for (int k = 0; k < kSliderCount; ++k) state->ctl[k] = currentParams->sliderValue[k];
    for (int i = 0; i < kMapCount; ++i)
        BuildMap(int16_t(state->ctl[2 * i + 1]), int16_t(state->ctl[2 * i]), state->mapTable[i]);
    RestartRandom(0);
    ClearCells(state->cells);
}

// Map shaped by the slider pair: second is ctl(2i), first is ctl(2i + 1).
// A rising ramp from first to second, or a falling one when second is lower;
// every entry is written and lies in 0..255, whatever the two values.
void BuildMap(int16_t first, int16_t second, uint8_t* map) {
    const int32_t a = second, b = first;
    for (int32_t j = 0; j < 256; ++j) {
        int32_t value;
        if (a >= b) {
            if (j >= a) value = 255;
            else if (j <= b) value = 0;
            else value = (j - b) * 255 / (a - b);
        } else {
            if (j <= a) value = 255;
            else if (j >= b) value = 0;
            else value = 255 - (j - a) * 255 / (b - a);
        }
        map[j] = uint8_t(value);
    }
}

// The subtractive generator's table for a seed; only its low 15 bits count,
// but rndSeed records the whole value. The draw indices are left alone.
void SeedRandom(int32_t seed) {
    int32_t* table = currentState->rndTable;
    int32_t mj = Wrap(uint32_t(kSeedBase) - uint32_t(seed & 0x7FFF));
    int32_t mk = 1;
    table[55] = mj;
    for (int i = 1; i <= 54; ++i) {
        table[(21 * i) % 55] = mk;
        int32_t next = Wrap(uint32_t(mj) - uint32_t(mk));
        mj = mk;
        mk = next;
    }
    for (int round = 0; round < 4; ++round)
        for (int i = 1; i <= 55; ++i)
            table[i] = Wrap(uint32_t(table[i]) - uint32_t(table[1 + (i + 30) % 55]));
    currentState->rndSeed = seed;
}

void RestartRandom(int32_t seed) {
    SeedRandom(seed);
    currentState->rndNext = kFirstNext;
    currentState->rndNextP = kFirstNextP;
}

void ClearCells(int32_t* cells) { std::memset(cells, 0, kCellCount * sizeof(int32_t)); }
