// Settings files on the command line: the settings command, and the
// --settings option of apply and make.
#pragma once

#include <cstdint>

#include "records/parm_record.h"

// Loads the settings file into record (as the editor's Load does: sliders,
// then formulas, over what record held). Returns an exit code, after
// printing the error.
int LoadSettingsInto(const char* path, ParmRecord* record);

// Fills the formulas (null) and sliders (-1) not given on the command line
// from the settings file. The texts stay valid until the next call.
int TakeSettingsFile(const char* path, const char* formula[kFormulaCount], int32_t slider[kSliderCount]);
