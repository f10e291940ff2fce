// The pixel loop: runs the compiled routine of every plane over the input
// area, full run with abort query and progress, or preview that yields to a
// waiting keystroke. A large full run of formulas that carry nothing from
// one pixel to the next goes to worker threads (parallel_run.h).
#include <cstring>

#include "engine/engine.h"
#include "engine/filter_state.h"
#include "engine/parallel_run.h"
#include "engine/pixel_rows.h"
#include "frame/module_globals.h"
#include "frame/platform.h"

namespace {

void SetUpContext(FilterState* state, const HostFilterBlock* block) {
    std::memset(state->pixel, 0, sizeof state->pixel);
    const HostRect& area = block->inArea;
    state->xmin = 0;
    state->X = RectWidth(&area);
    state->ymin = 0;
    state->Y = RectHeight(&area);
    state->zmin = 0;
    state->Z = int32_t(block->inLastPlane) - block->inFirstPlane + 1;
    state->areaBounds[0] = area.left;
    state->areaBounds[1] = area.top;
    state->areaBounds[2] = area.right;
    state->areaBounds[3] = area.bottom;
    state->inputStride = block->inStride;
    state->outputStride = block->outStride;
    state->inputPixels = block->inPixels;
    state->inputRow = block->inPixels;
    state->outputRow = block->outPixels;
}

}  // namespace

int32_t RunPixels(int32_t mode) {
    FilterState* state = currentState;
    const HostFilterBlock* block = currentBlock;
    SetUpContext(state, block);
    const int32_t width = state->X, height = state->Y;
    if (width <= 0 || height <= 0) return 1;

    const PlanePlan plan = PlanPlanes(state);
    if (mode != 0) {
        int32_t done = RunPixelsOnWorkers(state, block, plan);
        if (done != kNotForWorkers) return done;
    }
    const int32_t inStride = state->inputStride, outStride = state->outputStride;
    uint8_t* in = state->inputRow;
    uint8_t* out = state->outputRow;
    for (state->y = 0; state->y < height; ++state->y) {
        const int32_t row = state->y;
        RunRow(state, plan, in, out, width);
        in += inStride;
        out += outStride;
        state->inputRow = in;
        state->outputRow = out;
        if (mode != 0) {
            if (row % kRowsPerQuery == 0 && HostWantsStop(block, row)) return 0;
        } else if (KeystrokeWaiting(row == 0)) {  // a keystroke waiting from the start stops it after one row
            return 0;
        }
    }
    return 1;
}
