// The progress bar on stderr that follows the module's progress reports.
#pragma once

#include <cstdint>

// Enables the bar when `wanted` and stderr is a terminal.
void StartProgress(bool wanted);
void ShowProgress(int32_t done, int32_t total);
// Clears the bar's line.
void EndProgress();
