// Full runs on worker threads inside the real module, loaded as a host loads
// it: the bytes and the state afterwards are those of one thread (and of the
// reference run), the host's callbacks come from the host's thread in row
// order after the rows they report, an abort stops every worker, formulas
// with state run on one thread, and the workers, kept idle between runs,
// end when the module is unloaded or the process ends.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "records/filter_state.h"
#include "records/parm_record.h"
#include "tests/module/module_driver.h"
#include "tests/module/thread_count.h"
#include "tests/reference/evaluator.h"
#include "tests/reference/random_formula.h"
#include "tests/reference/reference_run.h"

namespace {

using namespace reference;

constexpr int32_t kWorkers = 4;  // the host's thread and three started

struct Filter {
    const char* formulas[kFormulaCount];
    int32_t sliders[kSliderCount];
};

struct Area {
    int32_t width, height, planes;
};

// What a continue selector left: the image, the callbacks, the threads, and
// the state's fields that a run changes.
struct Outcome {
    int16_t result = -1;
    std::vector<uint8_t> image;
    std::vector<uint8_t> output;  // the module's output buffer, padding and guards included
    std::vector<CallbackEvent> events;
    ThreadCount threads{};         // during the continue selector
    int32_t endedAtUnload = 0;     // of the threads it started, those that ended once the module was unloaded
    bool writtenAfterReturn = false;  // the output changed after continue returned
    bool outputGuarded = false;
    bool areasCleared = false;
    FilterState head{};  // the evaluation context, up to the loop's own fields
    int32_t inputRowOffset = 0, outputRowOffset = 0;
    int32_t hostThread = 0;
    std::vector<std::string> earlyQueries;  // queries that came before their rows were written
};

// During a run whose expected output buffer is known: at every abort query,
// rows 0..query row must already hold their bytes.
const std::vector<uint8_t>* expectedOutput = nullptr;
std::vector<std::string>* earlyQueries = nullptr;

void CheckRowsBeforeQuery(ModuleSession* s, int32_t n) {
    if (!expectedOutput || !earlyQueries) return;
    const int32_t row = n * 10;
    const size_t bytes = size_t(row + 1) * size_t(s->output.stride);
    if (std::memcmp(s->output.bytes.data(), expectedOutput->data(), bytes) != 0)
        earlyQueries->push_back("query after row " + std::to_string(row));
}

void PutFilter(FilterState* state, const Filter& filter) {
    ParmRecord* record = state->paramsRef;
    for (int32_t k = 0; k < kFormulaCount; ++k)
        std::snprintf(record->formula[k], kFormulaFieldSize, "%s", filter.formulas[k]);
    for (int32_t k = 0; k < kSliderCount; ++k) record->sliderValue[k] = filter.sliders[k];
    record->isStandalone = 1;  // a made filter without a dialog: start compiles and shows nothing
    record->hasDialog = 0;
}

// One filter operation with the thread limit `limit` (null: the default)
// up to its continue, which it runs with the given abort answers; with
// `earlier`, after a whole operation of that filter in the same module.
Outcome RunFilter(const char* limit, const Filter& filter, const Area& area, std::vector<int32_t> answers = {},
                  const Outcome* oneThread = nullptr, const Filter* earlier = nullptr) {
    Outcome out;
    ModuleSession s;
    if (!LoadModule(&s)) {
        ADD_FAILURE() << "cannot load " << DefaultModulePath();
        return out;
    }
    SetThreadLimit(limit);
    SetImage(&s, area.width, area.height, area.planes, uint32_t(area.width * 7 + area.height));
    if (earlier) {
        EXPECT_EQ(CallSelector(&s, SelParameters), 0);
        PutFilter(SessionState(&s), *earlier);
        EXPECT_EQ(RunOperation(&s, false), 0);
    }
    EXPECT_EQ(CallSelector(&s, SelParameters), 0);
    PutFilter(SessionState(&s), filter);
    EXPECT_EQ(CallSelector(&s, SelPrepare), 0);
    EXPECT_EQ(CallSelector(&s, SelStart), 0);
    s.events.clear();
    s.abortAnswers = std::move(answers);
    s.onAbortQuery = CheckRowsBeforeQuery;
    expectedOutput = oneThread ? &oneThread->output : nullptr;
    earlyQueries = &out.earlyQueries;
    const ThreadCount before = ThreadsSoFar();
    out.result = CallSelector(&s, SelContinue);
    out.threads = ThreadsSince(before);
    const std::vector<uint8_t> returned = s.output.bytes;
    Sleep(20);
    out.writtenAfterReturn = returned != s.output.bytes;
    expectedOutput = nullptr;
    earlyQueries = nullptr;
    out.image = s.image.bytes;
    out.output = s.output.bytes;
    out.events = s.events;
    out.outputGuarded = GuardsIntact(s.output);
    out.areasCleared = RectWidth(&s.block.inArea) == 0 && RectHeight(&s.block.outArea) == 0;
    const FilterState* state = SessionState(&s);
    std::memcpy(&out.head, state, offsetof(FilterState, showDialogNext));
    out.inputRowOffset = int32_t(state->inputRow - state->inputPixels);
    out.outputRowOffset = int32_t(state->outputRow - s.output.bytes.data());
    out.hostThread = int32_t(GetCurrentThreadId());
    UnloadModule(&s);
    out.endedAtUnload = ThreadsSinceAllEnded(before).ended;
    SetThreadLimit(nullptr);
    return out;
}

std::string Describe(const std::vector<CallbackEvent>& events) {
    std::string text;
    for (const CallbackEvent& e : events) {
        text += e.kind == CallAbortQuery ? "abort(" + std::to_string(e.first) + ") "
                : e.kind == CallProgressReport ? "progress(" + std::to_string(e.first) + ", " + std::to_string(e.second) + ") "
                                               : "other ";
    }
    return text;
}

// The run on workers against the run on one thread of the same filter. A
// stopped run is compared up to the row it stopped after: the rows below
// may have been done by then, and keep their bytes as done rows do.
void ExpectLikeOneThread(const Outcome& many, const Outcome& one, const Area& area) {
    EXPECT_EQ(many.result, one.result);
    const size_t compared = one.result == 0 ? one.image.size() : size_t(one.head.y + 1) * area.width * area.planes;
    EXPECT_TRUE(many.image.size() == one.image.size() &&
                std::memcmp(many.image.data(), one.image.data(), compared) == 0) << "the images differ";
    EXPECT_TRUE(many.outputGuarded);
    EXPECT_TRUE(many.areasCleared);
    bool sameEvents = many.events.size() == one.events.size();
    for (size_t i = 0; sameEvents && i < one.events.size(); ++i)
        sameEvents = many.events[i].kind == one.events[i].kind && many.events[i].first == one.events[i].first &&
                     many.events[i].second == one.events[i].second;
    EXPECT_TRUE(sameEvents) << "workers: " << Describe(many.events) << "\none thread: " << Describe(one.events);
    for (const CallbackEvent& e : many.events) EXPECT_EQ(int32_t(e.thread), many.hostThread) << "a callback off the host's thread";
    EXPECT_TRUE(many.earlyQueries.empty()) << many.earlyQueries.front();
    const FilterState& a = many.head;
    const FilterState& b = one.head;
    EXPECT_EQ(std::memcmp(a.pixel, b.pixel, sizeof a.pixel), 0) << "pixel";
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.z, b.z);
    EXPECT_EQ(a.rndNext, b.rndNext);
    EXPECT_EQ(a.rndNextP, b.rndNextP);
    EXPECT_EQ(std::memcmp(a.rndTable, b.rndTable, sizeof a.rndTable), 0) << "the generator";
    EXPECT_EQ(a.rndSeed, b.rndSeed);
    EXPECT_EQ(a.rstSeed, b.rstSeed);
    EXPECT_EQ(std::memcmp(a.cells, b.cells, sizeof a.cells), 0) << "cells";
    EXPECT_EQ(many.inputRowOffset, one.inputRowOffset);
    EXPECT_EQ(many.outputRowOffset, one.outputRowOffset);
    EXPECT_FALSE(many.writtenAfterReturn) << "a worker wrote after the continue selector returned";
    EXPECT_EQ(many.endedAtUnload, many.threads.started) << "a worker outlived the module";
}

std::string Name(const Filter& filter) {
    std::string text;
    for (const char* f : filter.formulas) text += std::string("«") + f + "» ";
    return text;
}

// A worker for every 32768 pixels, up to the limit, and several bands for
// each: bands of 40 rows of 512, 60 of 301, 20 of 1000.
const Area kAreas[] = {{512, 256, 3}, {301, 457, 4}, {1000, 135, 3}};

const Filter kStateless[] = {
    {{"c", "c", "c", "c"}, {}},
    {{"c * 3 / 4 + 32", "c > 128 ? 255 - c : c * 2", "src(X - 1 - x, y, z)", "255 - c"}, {}},
    {{"rad(d + m / 8, m, z)", "cnv(1, 2, 1, 2, 4, 2, 1, 2, 1, 16)", "map(0, c)", "a"}, {0, 255, 0, 0, 0, 0, 0, 0}},
    {{"c2d(x - X / 2, y - Y / 2) / 4 + c2m(x - X / 2, y - Y / 2) / 8", "i", "u + 128", "v + 128"}, {}},
    {{"x ^ y", "X - x + Y - y", "z * 80 + (x + y) % 7", "ctl(3) + val(1, 0, 255)"}, {1, 2, 3, 4, 5, 6, 7, 8}},
    {{"rnd(0, c)", "rnd(0, 255)", "rnd(c, 255)", "rnd(0, 1) + rnd(2, 3) * rnd(4, 9)"}, {}},
    {{"x % 3 ? rnd(0, c) : rnd(c, 255)", "c", "rnd(-5, 300)", "rnd(9, 1)"}, {}},  // both sides draw; an empty range too
    {{"r +", "r g", "rnd(0, 200) )", "mix(r, g, x, X)"}, {}},                  // an error routine, text left over
    {{"sqr(x * y)", "tan(y * 8) + M", "sin(x * 16) / 2 + 128", "scl(c, 0, 255, ctl(0), ctl(1))"}, {200, 30}},
};

TEST(WorkerThreads, TheFormulaSetGivesTheBytesOfOneThread) {
    char workers[8];
    std::snprintf(workers, sizeof workers, "%d", kWorkers);
    for (const Area& area : kAreas) {
        for (const Filter& filter : kStateless) {
            SCOPED_TRACE(std::to_string(area.width) + "x" + std::to_string(area.height) + "x" +
                         std::to_string(area.planes) + ": " + Name(filter));
            const Outcome one = RunFilter("1", filter, area);
            const Outcome many = RunFilter(workers, filter, area, {}, &one);
            EXPECT_EQ(one.threads.started, 0);
            EXPECT_EQ(many.threads.started, kWorkers - 1);
            ExpectLikeOneThread(many, one, area);
        }
    }
}

// The module's template lengths, so that the model knows which formulas fit.
bool ModuleTemplateLengths(TemplateLengths* lengths) {
    HMODULE module = LoadLibraryA(DefaultModulePath().c_str());
    HRSRC info = module ? FindResourceA(module, MAKEINTRESOURCEA(16000), "OPER") : nullptr;
    const void* data = info ? LockResource(LoadResource(module, info)) : nullptr;
    bool ok = data && ReadTemplateLengths(static_cast<const uint8_t*>(data), int32_t(SizeofResource(module, info)),
                                          lengths);
    if (module) FreeLibrary(module);
    return ok;
}

bool KeepsState(const std::string& text) {
    return text.find("put") != std::string::npos || text.find("get") != std::string::npos ||
           text.find("rst") != std::string::npos;
}

// The image the reference run makes of the filter over the area's image.
bool ReferenceImage(const Filter& filter, const Area& area, const TemplateLengths& lengths,
                    std::vector<uint8_t>* image) {
    ModuleSession s;
    SetImage(&s, area.width, area.height, area.planes, uint32_t(area.width * 7 + area.height));
    *image = s.image.bytes;
    static FilterState model;
    std::memset(&model, 0, sizeof model);
    BuildTrigTables(&model);
    PrepareForRun(&model, filter.sliders);
    Program programs[kFormulaCount];
    for (int32_t k = 0; k < kFormulaCount; ++k)
        CompileText(filter.formulas[k], 0, int32_t(std::strlen(filter.formulas[k])), lengths, kCodeBufferSize,
                    &programs[k]);
    const int32_t stride = area.width * area.planes;
    Evaluation flags = RunImage(programs, &model, ImageView{s.image.bytes.data(), area.width, area.height,
                                                            area.planes, stride},
                                image->data(), stride);
    EXPECT_EQ(flags.outOfBounds, 0);
    return flags.unspecified == 0;
}

// Random formulas without put, get and rst, "rnd" among them: the workers'
// image is the reference run's, and one thread's.
TEST(WorkerThreads, RandomStatelessFormulasGiveTheReferenceBytes) {
    TemplateLengths lengths{};
    ASSERT_TRUE(ModuleTemplateLengths(&lengths));
    Random random{0x7EAD5ull};
    const Area area{384, 256, 4};
    int32_t compared = 0;
    for (int32_t n = 0; n < 12; ++n) {
        std::string texts[kFormulaCount];
        Filter filter{};
        for (int32_t k = 0; k < kFormulaCount; ++k) {
            do texts[k] = RandomFormula(random, 120);
            while (KeepsState(texts[k]));
            if (n % 3 == 0) texts[k] = "rnd(0, 255) ^ " + texts[k];
            filter.formulas[k] = texts[k].c_str();
        }
        for (int32_t& slider : filter.sliders) slider = Range(random, 0, 255);
        SCOPED_TRACE("random filter " + std::to_string(n) + ": " + Name(filter));
        const Outcome one = RunFilter("1", filter, area);
        const Outcome many = RunFilter("3", filter, area, {}, &one);
        EXPECT_EQ(many.threads.started, 2);
        ExpectLikeOneThread(many, one, area);
        std::vector<uint8_t> expected;
        if (!ReferenceImage(filter, area, lengths, &expected)) continue;
        ++compared;
        EXPECT_TRUE(many.image == expected) << "the workers' image is not the reference run's";
    }
    EXPECT_GE(compared, 6);
}

// The abort query and the progress report after rows 0, 10, 20 ... on the
// host's thread, each after its rows are written (checked inside the query),
// also when the host answers with a high byte, and when it stops the run.
TEST(WorkerThreads, TheHostsCallbacksKeepTheirOrderAndCadence) {
    const Filter filter{{"rad(d + m / 8, m, z)", "cnv(1, 2, 1, 2, 4, 2, 1, 2, 1, 16)", "rnd(0, c)", "c"}, {}};
    const Area area{400, 433, 3};
    std::vector<int32_t> lastButOne(42, 0);  // stop after row 420, one query before the last
    lastButOne.push_back(1);
    struct Case { std::vector<int32_t> answers; int32_t queries; } cases[] = {
        {{}, 44}, {{0x100, 0x7F00, 0x100}, 44}, {{1}, 1}, {{0, 0, 0x1FF}, 3}, {lastButOne, 43},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.queries) + " queries");
        const Outcome one = RunFilter("1", filter, area, c.answers);
        const Outcome many = RunFilter("5", filter, area, c.answers, &one);
        ExpectLikeOneThread(many, one, area);
        EXPECT_EQ(many.threads.started, 4);
        int32_t queries = 0;
        for (const CallbackEvent& e : many.events) queries += e.kind == CallAbortQuery;
        EXPECT_EQ(queries, c.queries);
    }
}

// A stop from the host: continue reports 1, no callback follows the
// answer, every worker has ended when the selector returns, and rows up to
// the stop hold their bytes as on one thread.
TEST(WorkerThreads, AnAbortEndsEveryWorker) {
    const Filter filter{{"c2d(x - X / 2, y - Y / 2) / 4 + c2m(x - X / 2, y - Y / 2) / 8", "255 - c", "rnd(0, c)",
                         "c"}, {}};
    const Area area{512, 400, 4};
    for (const std::vector<int32_t>& answers : {std::vector<int32_t>{1}, std::vector<int32_t>{0, 0, 1}}) {
        const int32_t stopRow = int32_t(answers.size() - 1) * 10;
        SCOPED_TRACE("stop after row " + std::to_string(stopRow));
        const Outcome one = RunFilter("1", filter, area, answers);
        const Outcome many = RunFilter("6", filter, area, answers, &one);
        EXPECT_EQ(many.result, 1);
        EXPECT_EQ(many.threads.started, 5);
        EXPECT_EQ(many.endedAtUnload, 5);
        ASSERT_FALSE(many.events.empty());
        EXPECT_EQ(many.events.back().kind, CallAbortQuery);
        EXPECT_EQ(many.head.y, stopRow);
        ExpectLikeOneThread(many, one, area);
    }
}

// A seed that an earlier run's "rst" left differs from the generator's, and
// so reseeds it before the first routine of the next run: the workers' bands
// start from that seed too.
TEST(WorkerThreads, ASeedLeftByAnEarlierRunTakesEffectAsOnOneThread) {
    const Filter seeding{{"rst(4321), c", "c", "c", "c"}, {}};
    const Filter drawing{{"rnd(0, 255)", "rnd(0, c)", "c ^ rnd(0, 7)", "c"}, {}};
    const Area area{512, 300, 3};
    const Outcome one = RunFilter("1", drawing, area, {}, nullptr, &seeding);
    const Outcome many = RunFilter("4", drawing, area, {}, &one, &seeding);
    const Outcome unseeded = RunFilter("1", drawing, area);
    EXPECT_EQ(many.threads.started, 3);
    EXPECT_EQ(one.head.rstSeed, 4321);
    EXPECT_FALSE(one.image == unseeded.image) << "the seed left no mark";
    ExpectLikeOneThread(many, one, area);
}

// What keeps the run on the host's thread: formulas with state, a limit of
// one thread, a small area; a limit that is no number from 1 to 64 leaves
// the default, every processor. The host's thread counts among the threads.
TEST(WorkerThreads, WhatStaysOnOneThread) {
    const Area large{300, 240, 3};
    const Filter kStateful[] = {
        {{"put(c, x % 256), get((x + 255) % 256)", "c", "c", "c"}, {}},
        {{"c", "get(7)", "c", "c"}, {}},
        {{"c", "c", "rst(x / 7), rnd(0, 255)", "c"}, {}},
        {{"rnd(0, 255) + put(1, 2)", "rnd(0, 9)", "c", "c"}, {}},
    };
    for (const Filter& filter : kStateful) {
        SCOPED_TRACE(Name(filter));
        const Outcome one = RunFilter("1", filter, large);
        const Outcome many = RunFilter("8", filter, large);
        EXPECT_EQ(many.threads.started, 0);
        EXPECT_TRUE(many.image == one.image);
    }
    // The default on 1024 x 400 pixels, room for 12 workers: every processor, up to 12.
    const Area wide{1024, 400, 3};
    const int32_t processors = (ProcessorCount() < 12 ? ProcessorCount() : 12) - 1;
    const Filter plain{{"255 - c", "c / 2", "x", "c"}, {}};
    struct Case { const char* limit; Area area; int32_t started; } cases[] = {
        {"1", large, 0},
        {"8", {250, 250, 3}, 0},   // 62500 pixels: too few to share
        {"8", {512, 128, 3}, 1},   // 65536 pixels: two threads, the host's and one
        {"8", {512, 512, 3}, 7},
        {"64", {10000, 30, 3}, 2}, // room for 9 threads, but three bands of 10 rows
        {"2", large, 1},
        {nullptr, wide, processors},
        {"0", wide, processors},
        {"65", wide, processors},
        {"two", wide, processors},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("limit ") + (c.limit ? c.limit : "unset") + ", " + std::to_string(c.area.width) +
                     "x" + std::to_string(c.area.height));
        const Outcome one = RunFilter("1", plain, c.area);
        const Outcome many = RunFilter(c.limit, plain, c.area);
        EXPECT_EQ(many.threads.started, c.started);
        EXPECT_TRUE(many.image == one.image);
    }
}

}  // namespace

namespace {

// Threads ended since `before`, once at least `expected` have (workers end
// asynchronously) or a while has passed.
int32_t EndedSince(const ThreadCount& before, int32_t expected) {
    for (int32_t wait = 0; wait < 2000 && ThreadsSince(before).ended < expected; ++wait) Sleep(5);
    return ThreadsSince(before).ended;
}

// The workers of a run stay for the next: another operation in the same
// module starts no thread and gives the bytes of one thread; a lower limit
// ends the workers beyond it, a higher one starts those missing; unloading
// the module ends the rest.
TEST(WorkerThreads, TheWorkersWaitForTheNextRun) {
    const Filter filter{{"c * 3 / 4 + 32", "rnd(0, c)", "src(X - 1 - x, y, z)", "c"}, {}};
    const Area area{512, 512, 3};  // room for 8 threads
    const Outcome one = RunFilter("1", filter, area);
    struct Step { const char* limit; int32_t started, ended; } steps[] = {
        {"4", 3, 0}, {"4", 0, 0}, {"2", 0, 2}, {"1", 0, 1}, {"6", 5, 0}, {"8", 2, 0}, {"3", 0, 5},
    };
    ModuleSession s;
    ASSERT_TRUE(LoadModule(&s));
    int32_t alive = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string("limit ") + step.limit);
        SetThreadLimit(step.limit);
        SetImage(&s, area.width, area.height, area.planes, uint32_t(area.width * 7 + area.height));
        ASSERT_EQ(CallSelector(&s, SelParameters), 0);
        PutFilter(SessionState(&s), filter);
        const ThreadCount before = ThreadsSoFar();
        EXPECT_EQ(RunOperation(&s, false), 0);
        const int32_t ended = EndedSince(before, step.ended);
        EXPECT_EQ(ThreadsSince(before).started, step.started);
        EXPECT_EQ(ended, step.ended);
        EXPECT_TRUE(s.image.bytes == one.image) << "not the bytes of one thread";
        alive += step.started - step.ended;
    }
    const ThreadCount beforeUnload = ThreadsSoFar();
    UnloadModule(&s);
    SetThreadLimit(nullptr);
    EXPECT_EQ(EndedSince(beforeUnload, alive), alive) << "a worker outlived the module";
}

// The processor time this process spends in `ms` of sleep of the calling thread, in ms.
double BusyMsWhileSleeping(DWORD ms) {
    auto total = [] {
        FILETIME created, ended, kernel, user;
        GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
        auto ticks = [](const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 1e4; };
        return ticks(kernel) + ticks(user);
    };
    const double before = total();
    Sleep(ms);
    return total() - before;
}

// Runs that need fewer workers than the pool keeps, between runs that need
// them all: every idle worker wakes, those not needed go back to sleep, and
// none is started or ended for it; each run gives the bytes of one thread,
// and between runs the idle workers take no processor time, however the
// runs before them went.
TEST(WorkerThreads, IdleWorkersBeyondARunsNeedSleepAgain) {
    const Filter filter{{"c * 3 / 4 + 32", "rnd(0, c)", "src(X - 1 - x, y, z)", "c"}, {}};
    const Area wide{512, 512, 3}, narrow{512, 128, 3};  // room for 8 threads, and for 2
    const Outcome wideOne = RunFilter("1", filter, wide), narrowOne = RunFilter("1", filter, narrow);
    SetThreadLimit("8");
    ModuleSession s;
    ASSERT_TRUE(LoadModule(&s));
    struct Step { const Area* area; int32_t started; } steps[] = {
        {&wide, 7}, {&narrow, 0}, {&narrow, 0}, {&wide, 0}, {&narrow, 0}, {&wide, 0}, {&wide, 0}, {&narrow, 0},
    };
    int32_t number = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("run " + std::to_string(number++) + ", " + std::to_string(step.area->width) + "x" +
                     std::to_string(step.area->height));
        SetImage(&s, step.area->width, step.area->height, step.area->planes,
                 uint32_t(step.area->width * 7 + step.area->height));
        ASSERT_EQ(CallSelector(&s, SelParameters), 0);
        PutFilter(SessionState(&s), filter);
        const ThreadCount before = ThreadsSoFar();
        EXPECT_EQ(RunOperation(&s, false), 0);
        const ThreadCount threads = ThreadsSince(before);
        EXPECT_EQ(threads.started, step.started);
        EXPECT_EQ(threads.ended, 0);
        EXPECT_TRUE(s.image.bytes == (step.area == &wide ? wideOne.image : narrowOne.image))
            << "not the bytes of one thread";
        EXPECT_LT(BusyMsWhileSleeping(200), 40.0) << "idle workers take processor time";
    }
    const ThreadCount beforeUnload = ThreadsSoFar();
    UnloadModule(&s);
    SetThreadLimit(nullptr);
    EXPECT_EQ(EndedSince(beforeUnload, 7), 7) << "a worker outlived the module";
}

// A host may free the module right after a run and delete its file, as the
// host's own run copy is deleted: with the workers idle that is safe at
// once, again and again, and every worker ends; also after a run that
// needed fewer workers than the pool keeps. A worker that ran the module's
// code after it was unmapped would end this process.
TEST(WorkerThreads, AModuleFreedRightAfterARunCanBeDeleted) {
    char folder[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, folder), 0u);
    const std::string path = std::string(folder) + "corvella-pool-" + std::to_string(GetCurrentProcessId()) + ".qfl";
    const Filter filter{{"255 - c", "255 - c", "255 - c", "255 - c"}, {}};
    const ThreadCount before = ThreadsSoFar();
    for (int32_t round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(CopyFileA(DefaultModulePath().c_str(), path.c_str(), FALSE));
        ModuleSession s;
        ASSERT_TRUE(LoadModule(&s, path.c_str()));
        SetThreadLimit(round % 2 ? "3" : "8");
        SetImage(&s, 512, 300 + round % 10, 3, uint32_t(round));
        const std::vector<uint8_t> input = s.image.bytes;
        ASSERT_EQ(CallSelector(&s, SelParameters), 0);
        PutFilter(SessionState(&s), filter);
        const ThreadCount run = ThreadsSoFar();
        EXPECT_EQ(RunOperation(&s, false), 0);
        EXPECT_EQ(ThreadsSince(run).started, round % 2 ? 2 : 3);
        bool inverted = true;
        for (size_t i = 0; i < input.size(); ++i) inverted = inverted && s.image.bytes[i] == uint8_t(255 - input[i]);
        EXPECT_TRUE(inverted);
        if (round % 4 >= 2) {
            // A last run that needs one worker: the others wake too, and are asleep again when it returns.
            SetImage(&s, 512, 128, 3, uint32_t(round));
            ASSERT_EQ(CallSelector(&s, SelParameters), 0);
            PutFilter(SessionState(&s), filter);
            const ThreadCount narrow = ThreadsSoFar();
            EXPECT_EQ(RunOperation(&s, false), 0);
            EXPECT_EQ(ThreadsSince(narrow).started, 0);
        }
        UnloadModule(&s);
        EXPECT_EQ(GetModuleHandleA(path.c_str()), nullptr) << "the module is still mapped";
        EXPECT_TRUE(DeleteFileA(path.c_str())) << "error " << GetLastError();
    }
    SetThreadLimit(nullptr);
    const ThreadCount all = ThreadsSinceAllEnded(before);
    EXPECT_EQ(all.started, 20 * 3 + 20 * 2);
    EXPECT_EQ(all.ended, all.started);
}

// A process whose host ends with the module loaded and its workers idle
// ends: by returning from main, and by ending the host's thread alone,
// after which the idle workers must not keep the process alive.
TEST(WorkerThreads, AProcessEndsWithThePoolIdle) {
    char self[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string host(self, length);
    host.erase(host.find_last_of("\\/") + 1);
    host += "pool_exit_host.exe";
    for (const char* mode : {"return", "end-thread"}) {
        SCOPED_TRACE(mode);
        std::string command = "\"" + host + "\" " + mode;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(CreateProcessA(host.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &process)) << "error " << GetLastError();
        const DWORD waited = WaitForSingleObject(process.hProcess, 60000);
        EXPECT_EQ(waited, WAIT_OBJECT_0) << "the process did not end";
        if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 9);
        DWORD code = 9;
        GetExitCodeProcess(process.hProcess, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

}  // namespace
