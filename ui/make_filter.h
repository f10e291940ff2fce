// The Make command's last step: the standalone filter written from the
// Build dialog's copy of the record.
#pragma once

// Makes the filter from buildParamsRef and newFilterName of the state, in
// the module's own folder, and tells the user how it went.
void MakeFilter();
