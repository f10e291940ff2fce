// Module globals: set for the duration of one selector call.
#pragma once

#include <cstdint>

#include "records/filter_state.h"
#include "records/host_block.h"
#include "records/parm_record.h"

extern void* moduleInstance;          // HINSTANCE of the module
extern ParmRecord* currentParams;
extern FilterState* currentState;
extern HostFilterBlock* currentBlock;  // the about record during the about selector
extern int32_t newLook;
