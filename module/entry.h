// The module's entry point and the handlers of the six host selectors.
#pragma once

#include <cstdint>

#include "records/width.h"

// Called by the host for every step of a filter operation; leaves the result
// code in *result and keeps the FilterState's address in *dataSlot.
extern "C" void __cdecl ENTRYPOINT1(int16_t selector, void* block, DataSlot* dataSlot, int16_t* result);

// Each runs with currentBlock, currentState and currentParams set.
int16_t DoAbout();
int16_t DoParameters();
int16_t DoPrepare();
int16_t DoStart();
int16_t DoContinue();
int16_t DoFinish();
