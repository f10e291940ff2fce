// The rows of the pixel loop: the per-run plan of the planes and one row of
// pixels through the compiled routines, shared by the host's thread and the
// workers of a full run.
#pragma once

#include <cstdint>

#include "records/filter_state.h"
#include "engine/routines.h"
#include "records/host_block.h"

constexpr int32_t kRowsPerQuery = 10;  // a full run asks the host after rows 0, 10, 20 ...

// The per-run decisions for the planes, taken once before the rows.
struct PlanePlan {
    int32_t planeCount;                      // bytes per pixel (Z), at least 0
    int32_t loadCount;                       // entries of pixel filled per pixel
    int32_t callCount;                       // planes with a routine, in order
    int32_t callPlane[kFormulaCount];
    FormulaRoutine callRoutine[kFormulaCount];  // the translation that runs
    const uint8_t* callCode[kFormulaCount];    // the code buffer it translates
    int32_t copyCount;                       // planes of a formula that keep their input byte
    int32_t copyPlane[kFormulaCount];
    int32_t extraCount;                      // planes from 4 on, beyond the formulas: kept too
    RowRoutine row;                          // all planes in one call per row, or null
};

PlanePlan PlanPlanes(const FilterState* state);

// One row: for every pixel, pixel[] from in, then each routine in plane
// order with x and z set, its result saturated into out. The state is the
// routines' argument; x runs from firstColumn and is firstColumn + width
// afterwards. The row routine does the same in one call, where the output
// row does not overlap the input row and the columns start at 0.
void RunRow(FilterState* state, const PlanePlan& plan, const uint8_t* in, uint8_t* out, int32_t width,
            int32_t firstColumn = 0);

// Full run, after rows 0, 10, 20 ...: 1 when the host asks to stop (low
// byte of its answer), else the progress report. A host without the two
// callbacks is neither asked nor told.
int32_t HostWantsStop(const HostFilterBlock* block, int32_t row);
