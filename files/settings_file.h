// Saving and loading settings files on disk, for the editor and the host.
// Results are the ids of the messages that tell the user (0 when done).
#pragma once

#include <cstdint>

#include "records/parm_record.h"

// Writes the record's sliders and formulas. A failure leaves an earlier file
// of that name as it was and no partial file: 2001 when the file cannot be
// made or replaced, 2002 when a write falls short.
int16_t SaveSettingsFile(const char* path, const ParmRecord& record);

// Reads into record as the file goes (sliders, then formulas); 2001 when the
// file cannot be opened, 2003 when it is not a whole settings file, in which
// case record holds whatever was read before the failure.
int16_t LoadSettingsFile(const char* path, ParmRecord* record);
