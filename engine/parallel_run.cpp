// Bands of rows on worker threads and the host's: claimed in order from a
// shared counter, so that they finish roughly top to bottom and the host's
// thread can report progress as one thread would; it works on bands itself
// while the band it reports on is not done. A stop request ends every
// worker after its current row. Each thread runs the routines on a copy of
// the evaluation context of its own, which it makes itself.
#include "engine/parallel_run.h"

#include <cstring>

#include "engine/engine.h"
#include "engine/random_skip.h"
#include "engine/routine_traits.h"
#include "platform/worker_threads.h"
#include "hostkit/hostkit.h"

namespace {

constexpr int64_t kPixelsPerWorker = 1 << 15;     // a worker for every 32768 pixels, and
constexpr int64_t kMinPixels = 2 * kPixelsPerWorker;  // two at least: smaller areas stay on one thread
constexpr int32_t kBandPixels = 16384;           // a band holds at least this many pixels
// The evaluation context a worker copies: everything up to the loop's own fields.
constexpr size_t kContextBytes = offsetof(FilterState, showDialogNext);

struct BandRun {
    const PlanePlan* plan;
    int32_t width, height, bandRows, bandCount;
    uint8_t* inPixels;
    uint8_t* outPixels;
    int32_t inStride, outStride;
    uint64_t drawsPerRow;         // 0: no "rnd"
    RandomState* bandStart;       // per band, when drawsPerRow > 0
    int32_t* bandDone;            // per band: 1 when all its rows are written
    int32_t nextBand;             // the next band to claim
    int32_t stop;                 // 1: the host asked to stop
    int32_t awaitedBand;          // the band the host's thread sleeps for; -1: none
    const FilterState* state;     // the context the copies start from
};

// A thread's copy of the evaluation context, in a block of its own, or null.
FilterState* NewContext(const FilterState* state) {
    auto* context = static_cast<FilterState*>(NewPtr(kFilterStateSize));
    if (context) std::memcpy(context, state, kContextBytes);
    return context;
}

int32_t Load(const int32_t* value) { return __atomic_load_n(value, __ATOMIC_ACQUIRE); }
void Store(int32_t* value, int32_t v) { __atomic_store_n(value, v, __ATOMIC_RELEASE); }
// A band's end and the host's going to sleep for it: each side writes its
// flag, then reads the other's, so that one of them sees both and none
// misses the wake (a wake costs a system call; most bands need none).
int32_t LoadOrdered(const int32_t* value) { return __atomic_load_n(value, __ATOMIC_SEQ_CST); }
void StoreOrdered(int32_t* value, int32_t v) { __atomic_store_n(value, v, __ATOMIC_SEQ_CST); }

// The next band to fill, or -1 when none is left or the host asked to stop.
int32_t ClaimBand(BandRun* run) {
    const int32_t band = __atomic_fetch_add(&run->nextBand, 1, __ATOMIC_ACQ_REL);
    return band < run->bandCount && !Load(&run->stop) ? band : -1;
}

// Fills the rows of one band with the context's generator at the band's
// start; false when a stop request cut it short.
bool FillBand(BandRun* run, FilterState* context, int32_t band) {
    if (run->drawsPerRow) LoadRandom(run->bandStart[band], context);
    const int32_t first = band * run->bandRows;
    const int32_t last = first + run->bandRows < run->height ? first + run->bandRows : run->height;
    for (int32_t y = first; y < last; ++y) {
        if (Load(&run->stop)) return false;
        uint8_t* in = run->inPixels + int64_t(y) * run->inStride;
        uint8_t* out = run->outPixels + int64_t(y) * run->outStride;
        context->y = y;
        context->inputRow = in;
        context->outputRow = out;
        RunRow(context, *run->plan, in, out, run->width);
    }
    StoreOrdered(&run->bandDone[band], 1);
    return true;
}

void WorkBands(WorkerTeam* team, void* argument, int32_t /*worker*/) {
    BandRun* run = static_cast<BandRun*>(argument);
    if (Load(&run->nextBand) >= run->bandCount) return;
    FilterState* context = NewContext(run->state);
    if (!context) return;
    for (int32_t band = ClaimBand(run); band >= 0; band = ClaimBand(run)) {
        if (!FillBand(run, context, band)) break;
        if (LoadOrdered(&run->awaitedBand) == band) SignalHost(team);
    }
    DisposPtr(context);
}

// Draws of the generator per pixel, or -1 when a routine keeps state or
// is not known to the compiler's record.
int64_t DrawsPerPixel(const PlanePlan& plan) {
    int64_t draws = 0;
    for (int32_t i = 0; i < plan.callCount; ++i) {
        RoutineTraits traits;
        if (!RoutineTraitsOf(plan.callPlane[i], plan.callCode[i], &traits)) return -1;
        if (traits.keepsState || traits.randomDraws < 0) return -1;
        draws += traits.randomDraws;
    }
    return draws;
}

// The state as one thread leaves it after rows 0..lastRow: the position and
// pixel of the last pixel done, the rows passed, the generator after their draws.
void SettleState(FilterState* state, const BandRun& run, const RandomState& start, int32_t lastRow, bool whole) {
    const PlanePlan& plan = *run.plan;
    const uint8_t* lastPixel = run.inPixels + int64_t(lastRow) * run.inStride + int64_t(run.width - 1) * plan.planeCount;
    for (int32_t p = 0; p < plan.loadCount; ++p) state->pixel[p] = lastPixel[p];
    state->x = run.width;
    state->y = whole ? run.height : lastRow;
    state->z = plan.callPlane[plan.callCount - 1];
    state->inputRow = run.inPixels + int64_t(lastRow + 1) * run.inStride;
    state->outputRow = run.outPixels + int64_t(lastRow + 1) * run.outStride;
    if (run.drawsPerRow) {
        RandomState random = start;
        RandomSkip skip;
        PrepareSkip(run.drawsPerRow * uint64_t(lastRow + 1), &skip);
        SkipRandom(skip, &random);
        LoadRandom(random, state);
    }
}

void Release(BandRun* run) {
    DisposPtr(run->bandStart);
    DisposPtr(run->bandDone);
}

}  // namespace

int32_t RunPixelsOnWorkers(FilterState* state, const HostFilterBlock* block, const PlanePlan& plan) {
    const int32_t width = state->X, height = state->Y;
    if (plan.callCount == 0 || int64_t(width) * height < kMinPixels) return kNotForWorkers;
    const int64_t drawsPerPixel = DrawsPerPixel(plan);
    if (drawsPerPixel < 0) return kNotForWorkers;
    const int32_t limit = WorkerLimit();
    EndIdleWorkersBeyond(limit - 1);
    if (limit < 2) return kNotForWorkers;

    static BandRun run;
    std::memset(&run, 0, sizeof run);
    run.plan = &plan;
    run.state = state;
    run.awaitedBand = -1;
    run.width = width;
    run.height = height;
    const int32_t rowsForPixels = (kBandPixels + width - 1) / width;
    run.bandRows = (rowsForPixels + kRowsPerQuery - 1) / kRowsPerQuery * kRowsPerQuery;
    run.bandCount = (height + run.bandRows - 1) / run.bandRows;
    if (run.bandCount < 2) return kNotForWorkers;
    run.inPixels = state->inputPixels;
    run.outPixels = state->outputRow;
    run.inStride = state->inputStride;
    run.outStride = state->outputStride;
    run.drawsPerRow = uint64_t(drawsPerPixel) * uint64_t(width);

    // A seed left by an earlier run's "rst" takes effect before the first
    // routine, as on one thread; nothing changes it during this run.
    if (state->rstSeed != state->rndSeed) RestartRandom(state->rstSeed);
    const RandomState start = SaveRandom(state);
    if (run.drawsPerRow && !RandomInStep(start)) return kNotForWorkers;

    int64_t workers = int64_t(width) * height / kPixelsPerWorker;
    if (workers > run.bandCount) workers = run.bandCount;
    if (workers > limit) workers = limit;
    run.bandDone = static_cast<int32_t*>(NewPtr(int32_t(run.bandCount * sizeof(int32_t))));
    if (run.drawsPerRow) run.bandStart = static_cast<RandomState*>(NewPtr(int32_t(run.bandCount * sizeof(RandomState))));
    if (!run.bandDone || (run.drawsPerRow && !run.bandStart)) {
        Release(&run);
        return kNotForWorkers;
    }
    if (run.drawsPerRow) {
        RandomSkip band;
        PrepareSkip(run.drawsPerRow * uint64_t(run.bandRows), &band);
        run.bandStart[0] = start;
        for (int32_t b = 1; b < run.bandCount; ++b) {
            run.bandStart[b] = run.bandStart[b - 1];
            SkipRandom(band, &run.bandStart[b]);
        }
    }
    // The host's thread is one of the workers.
    FilterState* own = NewContext(state);
    WorkerTeam* team = own ? StartWorkers(int32_t(workers) - 1, WorkBands, &run) : nullptr;
    if (!team) {
        DisposPtr(own);
        Release(&run);
        return kNotForWorkers;
    }

    // The host's callbacks, on this thread, in row order: after rows 0, 10,
    // 20 ... once every row up to that one is written. Until then this
    // thread fills bands too, or sleeps when none is left to claim.
    int32_t done = 0, result = 1, lastRow = height - 1;
    for (int32_t row = 0; row < height; row += kRowsPerQuery) {
        const int32_t band = row / run.bandRows;
        while (done <= band) {
            if (Load(&run.bandDone[done])) {
                ++done;
                continue;
            }
            const int32_t claimed = ClaimBand(&run);
            if (claimed >= 0) {
                FillBand(&run, own, claimed);
                continue;
            }
            StoreOrdered(&run.awaitedBand, done);
            if (!LoadOrdered(&run.bandDone[done])) WaitForWorkers(team);
            StoreOrdered(&run.awaitedBand, -1);
        }
        if (HostWantsStop(block, row)) {
            Store(&run.stop, 1);
            result = 0;
            lastRow = row;
            break;
        }
    }
    for (int32_t band = ClaimBand(&run); band >= 0; band = ClaimBand(&run)) FillBand(&run, own, band);
    JoinWorkers(team);
    SettleState(state, run, start, lastRow, result != 0);
    DisposPtr(own);
    Release(&run);
    return result;
}
