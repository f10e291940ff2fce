// The pixel loop of a full run inside the real module, driven through the
// host protocol: abort query and progress cadence, stopping, empty areas,
// the plane range and where the area lies, buffers with padded rows.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "records/filter_state.h"
#include "tests/module/module_driver.h"

namespace {

// Prepares, puts the formulas into the working record and starts (no
// parameters selector, so no dialog: the formulas are compiled).
void StartLoaded(ModuleSession* session, int32_t width, int32_t height, int32_t planes,
                 const char* const (&formulas)[4], HostRect area) {
    // The last argument depends on the size alone, so a given size passes the same number on each
    // run: 6 x 25 gives 6 * 131 + 25 = 811.
    SetImage(session, width, height, planes, uint32_t(width * 131 + height));
    session->block.filterArea = area;
    ASSERT_EQ(CallSelector(session, SelPrepare), ResultDone);
    // The state is looked up after prepare has succeeded, and the same pointer serves for the
    // formulas before start and for the error flags after it.
    FilterState* state = SessionState(session);
    ASSERT_NE(state, nullptr);
    // The formulas must be in place between prepare and start, because start compiles them. strcpy
    // checks no length, so a formula and its zero byte have to fit the field.
    for (int k = 0; k < 4; ++k) std::strcpy(state->paramsRef->formula[k], formulas[k]);
    ASSERT_EQ(CallSelector(session, SelStart), ResultDone);
    // A formula that does not compile fails here under its own text, instead of showing up later
    // as a wrong pixel.
    for (int k = 0; k < 4; ++k) ASSERT_EQ(state->formulaError[k], 0) << formulas[k];
    // Drops what prepare and start logged, so that a test compares just the callbacks of the
    // continue selector.
    session->events.clear();
}

// Loads the module first, so a test that calls this pairs it with UnloadModule. A test that runs
// several times in one loaded module calls StartLoaded itself. A failed ASSERT returns from the
// helper, not from the calling test.
void StartRun(ModuleSession* session, int32_t width, int32_t height, int32_t planes,
              const char* const (&formulas)[4], HostRect area) {
    ASSERT_TRUE(LoadModule(session)) << DefaultModulePath();
    StartLoaded(session, width, height, planes, formulas, area);
}

// HostRect lists top, left, bottom, right, hence height before width: Whole(6, 25) is {0, 0, 25,
// 6}. The sides are 16-bit, so a size must stay at or below 32767.
HostRect Whole(int32_t width, int32_t height) { return HostRect{0, 0, int16_t(height), int16_t(width)}; }

// c is the input value of the plane being computed, so one text inverts all planes. Four entries
// are needed even for a three-plane run, since StartLoaded copies and checks four.
const char* const kInverse[4] = {"255 - c", "255 - c", "255 - c", "255 - c"};

// Builds the callback log a run should leave, with a query at rows 0, 10, 20 and so on. Height 25,
// stopAt 10 and answers {0, 0x1FF} give abort(0), progress(0, 25), abort(511). A stopAt of -1
// matches no row, so the list runs to the end.
std::vector<CallbackEvent> ExpectedQueries(int32_t height, int32_t stopAt, const std::vector<int32_t>& answers) {
    std::vector<CallbackEvent> events;
    for (int32_t row = 0, n = 0; row < height; row += 10, ++n) {
        // Queries beyond the given answers are expected to carry 0, which lets a case list just
        // the answers that matter.
        const int32_t answer = n < int32_t(answers.size()) ? answers[n] : 0;
        events.push_back({CallAbortQuery, answer, 0});
        // The break lies between query and progress: a run that is told to stop reports no
        // progress for that row.
        if (row == stopAt) break;
        events.push_back({CallProgressReport, row, height});
    }
    return events;
}

std::string Describe(const std::vector<CallbackEvent>& events) {
    std::string text;
    for (const auto& e : events) {
        if (e.kind == CallAbortQuery) text += "abort(" + std::to_string(e.first) + ") ";
        else if (e.kind == CallProgressReport) text += "progress(" + std::to_string(e.first) + ", " + std::to_string(e.second) + ") ";
        else text += "other ";
    }
    return text;
}

// Rows before and including lastRow hold the inverse of the input; the
// others keep what the host delivered.
void ExpectRowsProcessed(const ModuleSession& session, int32_t height, int32_t lastRow) {
    // Width and plane count come from the output buffer's own description, so the check covers the
    // planes that were really delivered.
    const int32_t width = RectWidth(&session.output.area);
    const int32_t planes = session.output.lastPlane - session.output.firstPlane + 1;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t p = 0; p < planes; ++p) {
                const uint8_t in = BufferByte(session.input, x, y, p);
                // The row at which the run is stopped counts as done, because the query follows
                // its computation. With 25 rows and a stop at 10, rows 0 to 10 are inverted (200
                // becomes 55) and rows 11 to 24 still equal the input.
                ASSERT_EQ(BufferByte(session.output, x, y, p), y <= lastRow ? 255 - in : in)
                    << "row " << y << ", column " << x << ", plane " << p;
            }
    EXPECT_TRUE(GuardsIntact(session.output));
}

TEST(FullRun, AsksTheHostAfterEveryTenthRow) {
    // Heights 10 and 11 sit on either side of the second query: 10 rows ask once, 11 ask twice. In
    // the answers just the low byte counts, so 0x7F00 and 0x80000000 go on while 0x1FF and 0x80
    // stop. With 21 rows and a stop at row 20 all pixels are written, yet the result is still
    // cancelled.
    struct Case { int32_t height; std::vector<int32_t> answers; int16_t result; int32_t stopAt; } cases[] = {
        {25, {}, ResultDone, -1},
        {10, {}, ResultDone, -1},
        {11, {}, ResultDone, -1},
        {1, {}, ResultDone, -1},
        {25, {0x100, 0x100, 0x100}, ResultDone, -1},  // low byte 0: go on
        {25, {0x7F00, int32_t(0x80000000)}, ResultDone, -1},
        {25, {1}, ResultCancelled, 0},  // stop after row 0
        {25, {0, 0x1FF}, ResultCancelled, 10},  // stop after row 10
        {21, {0, 0, 0x80}, ResultCancelled, 20},  // stop after the last row
    };
    for (const auto& c : cases) {
        ModuleSession session;
        StartRun(&session, 6, c.height, 3, kInverse, Whole(6, c.height));
        // The answers are set after prepare and start have run, so the first one belongs to the
        // first query of continue.
        session.abortAnswers = c.answers;
        EXPECT_EQ(CallSelector(&session, SelContinue), c.result) << c.height << " rows";
        const std::vector<CallbackEvent> expected = ExpectedQueries(c.height, c.stopAt, c.answers);
        // The sizes are compared first, so the loop cannot index past the recorded events; it ends
        // at the first difference.
        bool same = session.events.size() == expected.size();
        for (size_t i = 0; same && i < expected.size(); ++i)
            same = session.events[i].kind == expected[i].kind && session.events[i].first == expected[i].first &&
                   session.events[i].second == expected[i].second;
        EXPECT_TRUE(same) << c.height << " rows: got " << Describe(session.events) << ", want "
                          << Describe(expected);
        // A stopAt of -1 means the run completed, so the last processed row is height - 1.
        ExpectRowsProcessed(session, c.height, c.stopAt < 0 ? c.height - 1 : c.stopAt);
        UnloadModule(&session);
    }
}

// An area of width or height 0: continue calls no routine, asks nothing,
// writes nothing.
TEST(FullRun, EmptyAreaRunsNothing) {
    // The first area is 6 rows high and 0 columns wide, the second 9 columns wide and 0 rows high,
    // so each side is tested as the empty one.
    const HostRect areas[] = {{2, 5, 8, 5}, {4, 0, 4, 9}};
    for (const HostRect& area : areas) {
        ModuleSession session;
        // Each formula puts a nonzero number into a cell of its own, 1 into cell 0 up to 4 into
        // cell 3. A single call of any routine would therefore show in the check of the cells
        // below.
        const char* const counting[4] = {"put(1, 0)", "put(2, 1)", "put(3, 2)", "put(4, 3)"};
        StartRun(&session, 9, 8, 3, counting, area);
        EXPECT_EQ(CallSelector(&session, SelContinue), ResultDone);
        EXPECT_TRUE(session.events.empty()) << Describe(session.events);
        const FilterState* state = SessionState(&session);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(state->cells[k], 0) << "a routine ran";
        EXPECT_TRUE(GuardsIntact(session.output));
        UnloadModule(&session);
    }
}

// With planes 0..2 the fourth plane is never loaded: «a» is 0 everywhere,
// also after a run over four planes in the same module.
TEST(FullRun, PlaneRangeDecidesWhatTheRoutinesSee) {
    // The expectations are plain function pointers, which a lambda converts to just when it
    // captures nothing; that is why the session is passed as an argument. The four-plane case must
    // come first, or no fourth-plane value could be left over for the three-plane case to expose.
    struct Case { int32_t planes; uint8_t (*expected)(const ModuleSession&, int32_t x, int32_t y, int32_t p); } cases[] = {
        {4, [](const ModuleSession& s, int32_t x, int32_t y, int32_t p) {
             // With four planes, plane 0 shows a itself, plane 1 the plane count Z, and planes 2
             // and 3 add their own number z, capped at 255: alpha 254 gives 255 in plane 2. With
             // three planes a is 0, so plane 2 gives 0 + 2.
             const int32_t alpha = BufferByte(s.input, x, y, 3);
             return uint8_t(p == 0 ? alpha : p == 1 ? 4 : std::min(alpha + p, 255)); }},
        {3, [](const ModuleSession&, int32_t, int32_t, int32_t p) { return uint8_t(p == 1 ? 3 : p == 2 ? 2 : 0); }},
    };
    const char* const formulas[4] = {"a", "Z", "a + z", "a + z"};
    ModuleSession session;
    ASSERT_TRUE(LoadModule(&session)) << DefaultModulePath();
    for (const auto& c : cases) {
        // Prepare and start are issued again for each case while the module stays loaded, so state
        // kept from the first run would be seen here.
        StartLoaded(&session, 7, 6, c.planes, formulas, Whole(7, 6));
        EXPECT_EQ(session.block.inLastPlane, c.planes - 1);
        EXPECT_EQ(CallSelector(&session, SelContinue), ResultDone);
        for (int32_t y = 0; y < 6; ++y)
            for (int32_t x = 0; x < 7; ++x)
                for (int32_t p = 0; p < c.planes; ++p)
                    ASSERT_EQ(BufferByte(session.output, x, y, p), c.expected(session, x, y, p))
                        << c.planes << " planes: (" << x << ", " << y << "), plane " << p;
        EXPECT_TRUE(GuardsIntact(session.output));
    }
    UnloadModule(&session);
}

// The formulas count from the area's top left, wherever it lies in the image,
// and the buffers' rows are padded (strides larger than a row).
TEST(FullRun, CoordinatesCountFromTheAreaAndRowsFollowTheStride) {
    // The areas are 64 x 4, 5 x 3 and 1 x 5 (width by height). They are small enough that x, y and
    // X + Y fit a byte, the largest sum being 68.
    struct Case { HostRect area; int32_t padding; } cases[] = {
        {{20, 100, 24, 164}, 13}, {{0, 0, 3, 5}, 1}, {{7, 3, 12, 4}, 61},
    };
    const char* const formulas[4] = {"x", "y", "X + Y", "c"};
    for (const auto& c : cases) {
        ModuleSession session;
        // The padding has to be set before StartRun, which sets up the image and starts the run.
        session.rowPadding = c.padding;
        StartRun(&session, 200, 40, 4, formulas, c.area);
        EXPECT_EQ(CallSelector(&session, SelContinue), ResultDone);
        const int32_t width = RectWidth(&c.area), height = RectHeight(&c.area);
        // A row holds four one-byte planes per pixel, 256 bytes at width 64. Without a larger
        // stride the case would not test padding at all.
        EXPECT_GT(session.output.stride, width * 4);
        const FilterState* state = SessionState(&session);
        EXPECT_EQ(state->X, width);
        EXPECT_EQ(state->Y, height);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                // In the first case the area begins at image column 100, but its first column must
                // still yield 0.
                ASSERT_EQ(BufferByte(session.output, x, y, 0), x) << "column " << x;
                ASSERT_EQ(BufferByte(session.output, x, y, 1), y) << "row " << y;
                ASSERT_EQ(BufferByte(session.output, x, y, 2), width + height);
                ASSERT_EQ(BufferByte(session.output, x, y, 3), BufferByte(session.input, x, y, 3));
            }
        }
        EXPECT_TRUE(GuardsIntact(session.output));
        EXPECT_TRUE(GuardsIntact(session.input));
        UnloadModule(&session);
    }
}

// ---- No page writable and executable at once ---------------------------------

struct Region {
    // A region is the half-open byte range from base to base + size; protect and type hold the
    // PAGE_ and MEM_ values of VirtualQuery.
    uintptr_t base, size;
    DWORD protect, type;
};

bool Executable(DWORD protect) {
    // The value is masked, not compared, because modifier bits such as PAGE_GUARD can be set
    // beside the basic protection.
    return (protect & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
}

bool WritableAndExecutable(DWORD protect) {
    // Copy-on-write counts as writable: a write succeeds and gives the process its own copy of the
    // page.
    return (protect & (PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
}

// Every committed region of the process, as VirtualQuery reports it page by page.
std::vector<Region> CommittedRegions() {
    std::vector<Region> regions;
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const uintptr_t end = uintptr_t(system.lpMaximumApplicationAddress);
    MEMORY_BASIC_INFORMATION info;
    // Starts above the lowest 64 KB, which Windows keeps unusable, and jumps from region to
    // region. Free ranges are reported with a size too, so gaps are crossed in one step; a return
    // of 0 ends the walk.
    for (uintptr_t at = 0x10000; at < end && VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof info);
         at = uintptr_t(info.BaseAddress) + info.RegionSize) {
        if (info.State == MEM_COMMIT)
            regions.push_back({uintptr_t(info.BaseAddress), info.RegionSize, info.Protect, info.Type});
        // A size of 0 would leave the address where it is and repeat the same query forever.
        if (info.RegionSize == 0) break;
    }
    return regions;
}

bool Overlaps(const Region& r, uintptr_t base, uintptr_t size) {
    // Ranges that merely touch do not overlap: one ending at 0x2000 and one starting there give
    // false.
    return r.base < base + size && base < r.base + r.size;
}

// After a compile and a full run: the module's image, its filter state and the
// private executable memory it made (its routines) hold no page that is both
// writable and executable, and the routines lie outside the filter state.
TEST(FullRun, NoPageOfTheModuleIsWritableAndExecutable) {
    // Taken before the module is loaded, so executable memory the process already had is not
    // counted as the module's.
    std::vector<Region> before = CommittedRegions();
    ModuleSession session;
    const char* const formulas[4] = {"r / (g + 1) + cnv(1, 2, 1, 2, 4, 2, 1, 2, 1, 16)", "mix(r, g, x, X)",
                                     "scl(b, 0, 255, 10, 20) % 7", "c2d(x, y)"};
    StartRun(&session, 40, 30, 4, formulas, Whole(40, 30));
    EXPECT_EQ(CallSelector(&session, SelContinue), 0);
    // The module handle is the address the image is mapped at. Its DOS header leads through
    // e_lfanew to the NT headers, whose SizeOfImage spans all sections as mapped.
    const auto* dos = static_cast<const IMAGE_DOS_HEADER*>(session.module);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(static_cast<const uint8_t*>(session.module) + dos->e_lfanew);
    const uintptr_t imageBase = uintptr_t(session.module), imageSize = nt->OptionalHeader.SizeOfImage;
    const uintptr_t stateBase = uintptr_t(SessionState(&session)), stateSize = sizeof(FilterState);
    int32_t imagePages = 0, statePages = 0, routineRegions = 0;
    for (const Region& r : CommittedRegions()) {
        const bool inImage = Overlaps(r, imageBase, imageSize), inState = Overlaps(r, stateBase, stateSize);
        bool existed = false;
        // An old region counts if it had the same base and was already executable; memory that
        // turned executable since then is still new.
        for (const Region& old : before) existed = existed || (old.base == r.base && Executable(old.protect));
        // MEM_PRIVATE leaves out the code of DLLs that were loaded meanwhile, since those are
        // image mappings.
        const bool newCode = r.type == MEM_PRIVATE && Executable(r.protect) && !existed;
        if (inImage) imagePages += int32_t(r.size / 4096);
        if (inState) statePages += int32_t(r.size / 4096);
        if (newCode) ++routineRegions;
        if (inImage || inState || newCode) {
            EXPECT_FALSE(WritableAndExecutable(r.protect))
                << std::hex << "region at 0x" << r.base << " (0x" << r.size << " bytes) protection 0x" << r.protect
                << (inImage ? " in the module's image" : inState ? " in the filter state" : " of the routines");
        }
        if (inState) {
            EXPECT_FALSE(Executable(r.protect)) << "the filter state holds no code to run";
        }
    }
    // These counts keep the test from passing emptily: if no region matched the image, the state
    // or the routines, the checks in the loop would not have run.
    EXPECT_GT(imagePages, 0);
    EXPECT_GT(statePages, 0);
    EXPECT_GE(routineRegions, 1) << "the routines run from executable memory of their own";
    UnloadModule(&session);
}

}  // namespace
