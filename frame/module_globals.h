// Module globals: set for the duration of one selector call.
#pragma once

#include <cstdint>

#include "engine/filter_state.h"
#include "frame/host_block.h"
#include "frame/parm_record.h"

extern void* moduleInstance;          // HINSTANCE of the module
extern ParmRecord* currentParams;
extern FilterState* currentState;
extern HostFilterBlock* currentBlock;  // the about record during the about selector
extern int32_t newLook;
