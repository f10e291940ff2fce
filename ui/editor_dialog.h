// The formula editor dialog.
#pragma once

#include <cstdint>

// Runs the editor over the working record; 1 to go on with the filter, 0 to cancel.
int32_t RunEditorDialog();
