// The run copy of a headless apply: a temporary copy of the module whose
// parameter record holds this run's formulas and slider values, marked
// standalone without a dialog, patched as the filter maker patches.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/parm_record.h"

struct RunOverrides {
    const char* formula[kFormulaCount];  // null: the stored formula
    int32_t slider[kSliderCount];        // -1: the stored value
};

struct RunCopy {
    char folder[260];  // a fresh folder under the temporary folder
    char path[260];    // the copy, under the module's own file name
    void* owner;       // the folder's lock file, open while the copy is in use
};

// Checks that the module is a 32-bit DLL with ENTRYPOINT1 whose parameter
// record lies where the filter maker finds it, then writes the copy.
// Returns an exit code; on failure nothing is left on disk. Copies that
// earlier runs left (their process ended before it could remove them) are
// removed first.
int MakeRunCopy(const char* modulePath, const RunOverrides& overrides, RunCopy* copy, char* reason,
                size_t reasonSize);
// The module's stored parameter record, read where the filter maker finds
// it, after the checks of MakeRunCopy. Returns an exit code.
int ReadModuleRecord(const char* modulePath, ParmRecord* record, char* reason, size_t reasonSize);
// Copies text and its zero into the field, cut to fit; the bytes behind
// stay, as when a dialog takes a text into the record.
void CopyText(char* field, size_t fieldSize, const char* text);
// Deletes the copy and its folder (the module must be unloaded first).
void RemoveRunCopy(RunCopy* copy);
// The given formulas and slider values into the record; the rest stays.
void PutRunValues(const RunOverrides& overrides, ParmRecord* record);
// The record the copy gets: the stored one with the overrides applied,
// isStandalone 1 and hasDialog 0.
void ApplyOverrides(const RunOverrides& overrides, ParmRecord* record);
