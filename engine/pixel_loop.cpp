// The pixel loop: runs the compiled routine of every plane over the input
// area, full run with abort query and progress, or preview that yields to a
// waiting keystroke. A large full run of formulas that carry nothing from
// one pixel to the next goes to worker threads (parallel_run.h).
#include <cstring>

#include "engine/engine.h"
#include "records/filter_state.h"
#include "engine/parallel_run.h"
#include "engine/pixel_rows.h"
#include "platform/module_globals.h"
#include "platform/platform.h"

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

// The part of the input area that the output area covers, in the input's
// columns and rows: all of it when the two are the same area, as in every
// full run; a crop of it when the preview shows the image at full size.
struct Window {
    int32_t left, top, width, height;
};

Window OutputWindow(const HostFilterBlock* block, int32_t width, int32_t height) {
    const HostRect& in = block->inArea;
    const HostRect& out = block->outArea;
    if (in.top == out.top && in.left == out.left && in.bottom == out.bottom && in.right == out.right)
        return {0, 0, width, height};
    auto clamp = [](int32_t v, int32_t high) { return v < 0 ? 0 : v > high ? high : v; };
    int32_t left = clamp(int32_t(out.left) - in.left, width), right = clamp(int32_t(out.right) - in.left, width);
    int32_t top = clamp(int32_t(out.top) - in.top, height), bottom = clamp(int32_t(out.bottom) - in.top, height);
    return {left, top, right - left, bottom - top};
}

}  // namespace

int32_t RunPixels(int32_t mode) {
    FilterState* state = currentState;
    const HostFilterBlock* block = currentBlock;
    SetUpContext(state, block);
    const int32_t width = state->X, height = state->Y;
    if (width <= 0 || height <= 0) return 1;
    const Window window = OutputWindow(block, width, height);
    if (window.width <= 0 || window.height <= 0) return 1;
    const bool whole = window.width == width && window.height == height;

    const PlanePlan plan = PlanPlanes(state);
    if (mode != 0 && whole) {
        int32_t done = RunPixelsOnWorkers(state, block, plan);
        if (done != kNotForWorkers) return done;
    }
    const int32_t inStride = state->inputStride, outStride = state->outputStride;
    const int32_t skip = window.left * plan.planeCount;  // bytes of the input row before the window
    uint8_t* in = state->inputRow + int64_t(window.top) * inStride;
    uint8_t* out = state->outputRow;
    state->inputRow = in;
    const int32_t end = window.top + window.height;
    for (state->y = window.top; state->y < end; ++state->y) {
        const int32_t row = state->y - window.top;
        RunRow(state, plan, in + skip, out, window.width, window.left);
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
