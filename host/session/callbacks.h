// The four callbacks the host puts into the parameter block: abort query,
// progress report, advance state and show pixels. They serve the session
// whose selector is running (activeSession).
#pragma once

#include <cstdint>

int32_t __cdecl AbortQueryCallback();
void __cdecl ProgressReportCallback(int32_t done, int32_t total);
int16_t __cdecl AdvanceStateCallback();
void __cdecl ShowPixelsCallback(const void* desc, const void* sourceRect, int32_t destTop, int32_t destLeft,
                                void* deviceContext);
