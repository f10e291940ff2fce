// The plan of the planes and the row runners, which call the translated
// routines directly.
#include "engine/pixel_rows.h"

#include <cstring>

#include "engine/engine.h"

namespace {

constexpr int32_t kMaxPlanes = 16;          // entries of pixel

inline uint8_t Saturate(int32_t value) {
    return uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
}

// A seed requested by "rst" takes effect before the next routine runs.
inline void ReseedIfRequested(FilterState* state) {
    if (state->rstSeed == state->rndSeed) return;
    RestartRandom(state->rstSeed);
}

// The usual case: Z is 3 or 4 and every plane has its routine.
template <int32_t kPlanes>
void RunRowAllPlanes(FilterState* state, const FormulaRoutine* routine, const uint8_t* in,
                     uint8_t* out, int32_t first, int32_t end) {
    for (int32_t x = first; x < end; ++x, in += kPlanes, out += kPlanes) {
        state->x = x;
        for (int32_t p = 0; p < kPlanes; ++p) state->pixel[p] = in[p];
#pragma GCC unroll 4
        for (int32_t p = 0; p < kPlanes; ++p) {
            state->z = p;
            ReseedIfRequested(state);
            out[p] = Saturate(routine[p](state));
        }
    }
}

void RunRowAnyPlanes(FilterState* state, const PlanePlan& plan, const uint8_t* in, uint8_t* out,
                     int32_t first, int32_t end) {
    const int32_t step = plan.planeCount;
    for (int32_t x = first; x < end; ++x, in += step, out += step) {
        state->x = x;
        for (int32_t p = 0; p < plan.loadCount; ++p) state->pixel[p] = in[p];
        for (int32_t i = 0; i < plan.callCount; ++i) {
            const int32_t p = plan.callPlane[i];
            state->z = p;
            ReseedIfRequested(state);
            out[p] = Saturate(plan.callRoutine[i](state));
        }
        for (int32_t i = 0; i < plan.copyCount; ++i) out[plan.copyPlane[i]] = in[plan.copyPlane[i]];
        if (plan.extraCount > 0) std::memcpy(out + kFormulaCount, in + kFormulaCount, size_t(plan.extraCount));
    }
}

}  // namespace

PlanePlan PlanPlanes(const FilterState* state) {
    PlanePlan plan{};
    int32_t planes = state->Z < 0 ? 0 : state->Z;
    plan.planeCount = planes;
    plan.loadCount = planes < kMaxPlanes ? planes : kMaxPlanes;
    for (int32_t p = 0; p < planes && p < kFormulaCount; ++p) {
        // A buffer that never received a routine has none to run.
        if (FormulaRoutine routine = RoutineOf(state, p)) {
            plan.callPlane[plan.callCount] = p;
            plan.callCode[plan.callCount] = state->codeBuffer[p];
            plan.callRoutine[plan.callCount++] = routine;
        } else {
            plan.copyPlane[plan.copyCount++] = p;
        }
    }
    plan.extraCount = planes > kFormulaCount ? planes - kFormulaCount : 0;
    // One call per row where no formula reseeds between routines ("rst"
    // keeps a plane out of the row routines) and every plane has its routine.
    if (plan.copyCount == 0 && plan.extraCount == 0) plan.row = RowRoutineOf(state, planes);
    return plan;
}

void RunRow(FilterState* state, const PlanePlan& plan, const uint8_t* in, uint8_t* out,
            int32_t width, int32_t firstColumn) {
    // The row routine reads the current pixel's bytes as each plane needs
    // them, after the planes before it stored theirs: an output row over the
    // input row takes the per-plane path, which loads pixel[] first. Its
    // columns start at 0: a row that starts further in takes that path too.
    const int32_t bytes = width * plan.planeCount;
    if (plan.row && width > 0 && firstColumn == 0 && (out + bytes <= in || in + bytes <= out)) {
        // No routine of the row changes rstSeed: a seed left by an earlier run
        // takes effect before the first routine, as on the per-plane path.
        ReseedIfRequested(state);
        plan.row(state, in, out, width);
        const uint8_t* last = in + bytes - plan.planeCount;
        for (int32_t p = 0; p < plan.planeCount; ++p) state->pixel[p] = last[p];
        state->z = plan.planeCount - 1;
        state->x = width;
        return;
    }
    const bool allPlanes = plan.copyCount == 0 && plan.extraCount == 0;
    const int32_t end = firstColumn + width;
    if (allPlanes && plan.planeCount == 3) RunRowAllPlanes<3>(state, plan.callRoutine, in, out, firstColumn, end);
    else if (allPlanes && plan.planeCount == 4) RunRowAllPlanes<4>(state, plan.callRoutine, in, out, firstColumn, end);
    else RunRowAnyPlanes(state, plan, in, out, firstColumn, end);
    state->x = end;
}

int32_t HostWantsStop(const HostFilterBlock* block, int32_t row) {
    if (block->abortQuery && (block->abortQuery() & 0xFF) != 0) return 1;
    if (block->progressReport) block->progressReport(row, RectHeight(&block->outArea));
    return 0;
}
