// Definitions of the module globals.
#include "platform/module_globals.h"

void* moduleInstance = nullptr;
ParmRecord* currentParams = nullptr;
FilterState* currentState = nullptr;
HostFilterBlock* currentBlock = nullptr;
int32_t newLook = 0;
