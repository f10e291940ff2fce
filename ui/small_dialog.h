// The standalone filter dialog of a made filter.
#pragma once

#include <cstdint>

// Compiles the fixed formulas and shows the exposed sliders; 1 to go on with
// the filter, 0 to cancel.
int32_t RunSmallDialog();
