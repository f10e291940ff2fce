// Skipping the random generator ahead. Its draws form the lagged sequence
// v(n + 55) = v(n) - v(n + 31) (mod 2^32), so the state after any number of
// draws is a fixed linear combination of the present one: the coefficients of
// t^draws modulo t^55 + t^31 - 1. A band of rows far into the image can so
// start from exactly the state that the rows above it leave.
#pragma once

#include <cstdint>

#include "records/filter_state.h"

constexpr int kRandomLag = 55;

// The generator's part of a FilterState.
struct RandomState {
    int32_t table[kRandomTableSize];
    int16_t next;
    int16_t nextP;
};

struct RandomSkip {
    uint64_t draws;
    uint32_t coefficient[kRandomLag];
};

RandomState SaveRandom(const FilterState* state);
void LoadRandom(const RandomState& random, FilterState* state);
// Whether the draw indices lie as draws leave them (both 0..55, nextP 31
// after next, 0 counting as 55): then skipping gives what drawing gives.
bool RandomInStep(const RandomState& random);
void PrepareSkip(uint64_t draws, RandomSkip* skip);
// The state after skip.draws draws of "rnd"; requires RandomInStep.
void SkipRandom(const RandomSkip& skip, RandomState* random);
