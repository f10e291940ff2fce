// The generator skipped ahead through powers of t modulo its characteristic
// polynomial, all arithmetic modulo 2^32 as the draws do it.
#include "engine/random_skip.h"

#include <cstring>

namespace {

constexpr int kShortLag = 31;  // the second term read by a draw, 31 after the first
constexpr int kProductSize = 2 * kRandomLag - 1;

// a := a * b mod (t^55 + t^31 - 1); t^55 becomes 1 - t^31.
void MultiplyModulo(uint32_t* a, const uint32_t* b) {
    uint32_t product[kProductSize] = {};
    for (int i = 0; i < kRandomLag; ++i)
        for (int j = 0; j < kRandomLag; ++j) product[i + j] += a[i] * b[j];
    for (int k = kProductSize - 1; k >= kRandomLag; --k) {
        product[k - kRandomLag] += product[k];
        product[k - (kRandomLag - kShortLag)] -= product[k];
    }
    std::memcpy(a, product, kRandomLag * sizeof *a);
}

// Table entry holding the j-th oldest value, the one the (j+1)-th next draw replaces.
int32_t EntryOf(int32_t next, int32_t j) { return (next + j) % kRandomLag + 1; }

// The index a draw counter reaches after `draws` steps that wrap from 56 to 1.
int16_t Advanced(int32_t index, uint64_t draws) {
    if (draws == 0) return int16_t(index);
    return int16_t((uint64_t(index) + (draws - 1) % kRandomLag) % kRandomLag + 1);
}

}  // namespace

RandomState SaveRandom(const FilterState* state) {
    RandomState random;
    std::memcpy(random.table, state->rndTable, sizeof random.table);
    random.next = state->rndNext;
    random.nextP = state->rndNextP;
    return random;
}

void LoadRandom(const RandomState& random, FilterState* state) {
    std::memcpy(state->rndTable, random.table, sizeof random.table);
    state->rndNext = random.next;
    state->rndNextP = random.nextP;
}

bool RandomInStep(const RandomState& random) {
    if (random.next < 0 || random.next > kRandomLag || random.nextP < 0 || random.nextP > kRandomLag) return false;
    return (random.nextP - random.next + 2 * kRandomLag) % kRandomLag == kShortLag;
}

void PrepareSkip(uint64_t draws, RandomSkip* skip) {
    skip->draws = draws;
    uint32_t power[kRandomLag] = {0, 1};  // t
    uint32_t* result = skip->coefficient;
    std::memset(result, 0, sizeof skip->coefficient);
    result[0] = 1;
    for (uint64_t n = draws; n; n >>= 1) {
        if (n & 1) MultiplyModulo(result, power);
        if (n > 1) MultiplyModulo(power, power);
    }
}

void SkipRandom(const RandomSkip& skip, RandomState* random) {
    if (skip.draws == 0) return;
    uint32_t sequence[2 * kRandomLag];
    for (int j = 0; j < kRandomLag; ++j) sequence[j] = uint32_t(random->table[EntryOf(random->next, j)]);
    for (int n = kRandomLag; n < 2 * kRandomLag; ++n)
        sequence[n] = sequence[n - kRandomLag] - sequence[n - kRandomLag + kShortLag];
    const int16_t next = Advanced(random->next, skip.draws);
    for (int j = 0; j < kRandomLag; ++j) {
        uint32_t value = 0;
        for (int i = 0; i < kRandomLag; ++i) value += skip.coefficient[i] * sequence[i + j];
        random->table[EntryOf(next, j)] = int32_t(value);
    }
    random->next = next;
    random->nextP = Advanced(random->nextP, skip.draws);
}
