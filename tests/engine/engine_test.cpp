// The engine on its own: lookup tables, maps, the generator, the per-run
// preparation, the call thunk, and the pixel loop with hand-written routines.
#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "platform/module_globals.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/documented_routine.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// ---- Lookup tables ----------------------------------------------------------

TEST(LookupTables, CosineListedEntriesAndEveryEntryNearTheCosine) {
    // The fill is 21845, outside the cosine range of -16384 to 16384, so an entry that was not
    // written fails the check.
    std::vector<int16_t> table(kTableSize, 0x5555);
    BuildCosTable(table.data());
    struct Entry { int index; int16_t value; } listed[] = {
        {0, 16384}, {128, 11585}, {255, 100}, {256, 0}, {257, -100},
        {511, -16384}, {512, -16384}, {513, -16384}, {768, 0}, {1023, 16384},
    };
    // The exact values pin what the tolerance below lets through, as no single rounding rule
    // explains them: entry 255 is 100.53 and stored as 100, while entry 511 is -16383.69 and
    // stored as -16384.
    for (const auto& e : listed) EXPECT_EQ(table[e.index], e.value) << "cosTable[" << e.index << "]";
    for (int k = 0; k < kTableSize; ++k)
        EXPECT_NEAR(table[k], std::cos(2 * kPi * k / kTableSize) * 16384, 1.0) << "cosTable[" << k << "]";
}

TEST(LookupTables, ArcTangentListedEntriesAndUnsignedRange) {
    std::vector<uint16_t> table(kTableSize, 0x5555);
    BuildAtanTable(table.data());
    struct Entry { int index; uint16_t value; } listed[] = {
        {0, 64}, {255, 16055}, {511, 30386}, {1023, 51472},
    };
    // Entry i belongs to the ratio (i + 1) / 1024, so entry 0 is not zero: atan(1 / 1024) * 65536
    // is 64. The last entry is atan(1) * 65536 = 51471.85, stored as 51472.
    for (const auto& e : listed) EXPECT_EQ(table[e.index], e.value) << "atanTable[" << e.index << "]";
    for (int i = 0; i < kTableSize; ++i) {
        EXPECT_NEAR(table[i], std::atan((i + 1) / 1024.0) * 65536, 1.0) << "atanTable[" << i << "]";
        // Entries from 559 on exceed the signed 16-bit range and must not wrap.
        if (i < 559) {
            EXPECT_LE(table[i], 32767) << "atanTable[" << i << "]";
        } else {
            EXPECT_GT(table[i], 32767) << "atanTable[" << i << "]";
        }
    }
}

TEST(LookupTables, MagnitudeListedEntries) {
    std::vector<uint16_t> table(kTableSize, 0x5555);
    BuildMagTable(table.data());
    struct Entry { int index; uint16_t value; } listed[] = {
        {0, 32}, {1, 32}, {255, 2033}, {256, 2048}, {512, 7767}, {1023, 27132},
    };
    for (const auto& e : listed) EXPECT_EQ(table[e.index], e.value) << "magTable[" << e.index << "]";
    // Neighbours may be equal, as entries 0 and 1 both are 32, so the order is checked as not
    // falling rather than rising.
    for (int i = 1; i < kTableSize; ++i) EXPECT_GE(table[i], table[i - 1]) << "magTable[" << i << "]";
}

// ---- Maps -------------------------------------------------------------------

struct MapCase {
    int32_t low, high;  // ctl(2i), ctl(2i + 1)
    std::vector<std::pair<int, int>> points;  // (j, map[j])
};

// Shapes of the four maps from their slider pairs, through PrepareRun, so
// that each map is seen to take its own pair in the right order.
TEST(Maps, ShapesFromTheSliderPairs) {
    // A map rises from 0 to 255 when low is not below high and falls otherwise. The rising ramp
    // cuts off fractions: for (192, 64), j = 65 gives 1 * 255 / 128 = 1.99, stored as 1. The
    // falling ramp of (64, 192) is 255 minus that, hence 254 at 65. Equal sliders make a step,
    // with 255 from the slider's own value on.
    const MapCase cases[] = {
        {255, 0, {{0, 0}, {1, 1}, {100, 100}, {254, 254}, {255, 255}}},
        {0, 255, {{0, 255}, {1, 254}, {100, 155}, {254, 1}, {255, 0}}},
        {100, 100, {{0, 0}, {99, 0}, {100, 255}, {101, 255}, {255, 255}}},
        {64, 192, {{0, 255}, {64, 255}, {65, 254}, {128, 128}, {191, 2}, {192, 0}, {255, 0}}},
        {192, 64, {{0, 0}, {64, 0}, {65, 1}, {128, 127}, {191, 253}, {192, 255}, {255, 255}}},
        {0, 0, {{0, 255}, {1, 255}, {255, 255}}},
        {255, 255, {{0, 0}, {254, 0}, {255, 255}}},
    };
    EngineFixture fixture;
    // Each round fills all the maps with consecutive cases. The remainder wraps the last round
    // back to the first cases, so with seven cases and four maps the second round takes cases 4,
    // 5, 6 and 0.
    for (int first = 0; first < int(std::size(cases)); first += kMapCount) {
        for (int i = 0; i < kMapCount; ++i) {
            const MapCase& c = cases[(first + i) % std::size(cases)];
            fixture.params->sliderValue[2 * i] = c.low;
            fixture.params->sliderValue[2 * i + 1] = c.high;
        }
        PrepareRun();
        for (int i = 0; i < kMapCount; ++i) {
            const MapCase& c = cases[(first + i) % std::size(cases)];
            for (const auto& [j, value] : c.points)
                EXPECT_EQ(fixture.state->mapTable[i][j], value)
                    << "map " << i << " of (" << c.low << ", " << c.high << ") at " << j;
        }
    }
}

TEST(Maps, RampsAreMonotonicAndStayInsideTheMap) {
    // Besides the slider range, the values reach both ends of 16 bits, where a difference such as
    // 32767 - -32768 no longer fits an int16_t.
    const int16_t values[] = {-32768, -300, -1, 0, 1, 100, 254, 255, 256, 1000, 32767};
    for (int16_t first : values) {
        for (int16_t second : values) {
            // The map sits between two guards of 16 bytes, which must keep 0xA5. A ramp that
            // starts or ends outside 0..255 would show here if it wrote beyond the map.
            uint8_t area[256 + 32];
            std::memset(area, 0xA5, sizeof area);
            BuildMap(first, second, area + 16);
            for (int g = 0; g < 16; ++g) {
                ASSERT_EQ(area[g], 0xA5) << "before the map, " << first << ", " << second;
                ASSERT_EQ(area[16 + 256 + g], 0xA5) << "after the map, " << first << ", " << second;
            }
            const uint8_t* map = area + 16;
            for (int j = 1; j < 256; ++j) {
                // The arguments here run the other way from the slider pairs above: the map rises
                // when second is not below first, whereas there it rises when low is not below
                // high.
                if (second >= first) ASSERT_GE(map[j], map[j - 1]) << first << ", " << second << " at " << j;
                else ASSERT_LE(map[j], map[j - 1]) << first << ", " << second << " at " << j;
            }
        }
    }
}

// ---- Generator and per-run preparation --------------------------------------

TEST(Generator, SequencesAfterPreparationAndAfterSeeding) {
    EngineFixture fixture;
    FilterState* state = fixture.state;
    PrepareRun();
    const int32_t afterPrepare[] = {10, 35, 106, 115, 158, 111, 120, 91};
    // The literals check the model as well as the seeding, so tests that compare compiled formulas
    // with ModelDraw rest on a checked generator.
    for (int32_t expected : afterPrepare) EXPECT_EQ(ModelDraw(state, 0, 255), expected);

    SeedRandom(1);
    // Seeding does not touch the indices, and the eight draws above have moved them to 8 and 39.
    // They are put back by hand to where PrepareRun starts them.
    state->rndNext = 0;
    state->rndNextP = 31;
    const int32_t afterSeedOne[] = {148, 64, 179, 0};
    for (int32_t expected : afterSeedOne) EXPECT_EQ(ModelDraw(state, 0, 255), expected);
    EXPECT_EQ(state->rndSeed, 1);
}

TEST(Generator, OnlyTheLowFifteenBitsOfTheSeedCount) {
    EngineFixture fixture;
    FilterState* state = fixture.state;
    SeedRandom(0);
    int32_t zeroTable[kRandomTableSize];
    std::memcpy(zeroTable, state->rndTable, sizeof zeroTable);
    // These differ from the 0 and 31 that PrepareRun sets, so a seeding that reset the indices
    // would be noticed.
    state->rndNext = 7;
    state->rndNextP = 38;
    // 32768 is 0x8000, whose low fifteen bits are all zero, so the table must equal that of seed
    // 0. The seed itself is still recorded in full.
    SeedRandom(32768);
    EXPECT_EQ(std::memcmp(zeroTable, state->rndTable, sizeof zeroTable), 0);
    EXPECT_EQ(state->rndSeed, 32768);
    EXPECT_EQ(state->rndNext, 7) << "seeding leaves the draw indices alone";
    EXPECT_EQ(state->rndNextP, 38);
    // The low fifteen bits of -1 are 32767, so this table must differ from that of seed 0.
    SeedRandom(-1);
    EXPECT_EQ(state->rndSeed, -1);
    EXPECT_NE(std::memcmp(zeroTable, state->rndTable, sizeof zeroTable), 0);
}

TEST(PrepareRun, SetsSlidersGeneratorAndCellsAndLeavesTheRest) {
    EngineFixture fixture;
    FilterState* state = fixture.state;
    // Each slider gets a value of its own, so that a swapped or repeated copy shows. Everything
    // set from here to the call is non-zero, so that a field reset to 0 can be told from one left
    // alone.
    for (int k = 0; k < kSliderCount; ++k) fixture.params->sliderValue[k] = 30 * k + 5;
    for (int n = 0; n < kCellCount; ++n) state->cells[n] = n + 1;
    state->rstSeed = 1234;
    state->rndSeed = 77;
    state->rndNext = 12;
    state->rndNextP = 40;
    state->cosTable[3] = 99;
    PrepareRun();
    for (int k = 0; k < kSliderCount; ++k) EXPECT_EQ(state->ctl[k], 30 * k + 5) << "ctl " << k;
    for (int n = 0; n < kCellCount; ++n) ASSERT_EQ(state->cells[n], 0) << "cell " << n;
    EXPECT_EQ(state->rndNext, 0);
    EXPECT_EQ(state->rndNextP, 31);
    EXPECT_EQ(state->rndSeed, 0);
    // The seed requested by rst outlives the preparation, while rndSeed, the seed in use, goes
    // back to 0.
    EXPECT_EQ(state->rstSeed, 1234);
    EXPECT_EQ(state->cosTable[3], 99) << "the lookup tables belong to the parameters selector";
}

#ifndef _WIN64
// ---- The call thunk of the tests' documented routines (32-bit code) ---------

struct RegisterRecord {
    uint32_t ebx, esi, edi, ebp, espBefore, espAfter;
};

extern "C" int32_t CallWithSentinels(const uint8_t* routine, void* argument, RegisterRecord* after);

TEST(CallFormula, PassesTheArgumentAndKeepsTheCallersRegisters) {
    // mov eax, [esp + 4]; add eax, 1; then zero EBX, ESI, EDI, EBP; ret
    const uint8_t trashing[] = {0x55, 0x5D, 0x8B, 0x44, 0x24, 0x04, 0x83, 0xC0, 0x01,
                                0x31, 0xDB, 0x31, 0xF6, 0x31, 0xFF, 0x31, 0xED, 0xC3};
    // The bytes are copied because an ordinary array on the stack may not be executed. The leading
    // 55 5D pushes and pops EBP, which leaves ESP as it was, so [esp + 4] still is the argument.
    const uint8_t* routine = ExecutableCopy(trashing, sizeof trashing);
    ASSERT_NE(routine, nullptr);
    RegisterRecord after{};
    void* argument = reinterpret_cast<void*>(0x12345670);
    // The result is the argument plus 1, which shows both that the argument arrived and that EAX
    // came back unchanged.
    EXPECT_EQ(CallWithSentinels(routine, argument, &after), 0x12345671);
    // The routine zeroes these four registers, so the expected values can be there only if the
    // call saved and restored them.
    EXPECT_EQ(after.ebx, 0x1B2B3B4Bu);
    EXPECT_EQ(after.esi, 0x5C6C7C8Cu);
    EXPECT_EQ(after.edi, 0xD1E1F101u);
    EXPECT_EQ(after.ebp, 0xB9A98979u);
    // The routine ends in a plain ret, so its argument stays on the stack for the caller to
    // remove. Equal stack pointers show that this was done.
    EXPECT_EQ(after.espAfter, after.espBefore);
    EXPECT_EQ(CallFormula(routine, argument), 0x12345671);
}
#endif

// ---- The pixel loop with the routines of compiled formulas --------------------

int32_t abortCalls = 0, progressCalls = 0;

// The two counters are shared by the tests below, which set them to zero just before the runs they
// watch.
int32_t __cdecl CountAbort() { ++abortCalls; return 0; }
void __cdecl CountProgress(int32_t, int32_t) { ++progressCalls; }

// The sum is cut to a byte, so it repeats over larger images: (1, 1, 1) gives 71, while (40, 0, 0)
// gives 281 - 256 = 25.
uint8_t Pattern(int32_t x, int32_t y, int32_t p) { return uint8_t(1 + x * 7 + y * 13 + p * 50); }

TEST(PixelLoop, ResultsAreSaturatedToBytes) {
    const int32_t results[] = {INT_MIN, -256, -1, 0, 1, 127, 254, 255, 256, 1000, INT_MAX};
    const uint8_t expected[] = {0, 0, 0, 0, 1, 127, 254, 255, 255, 255, 255};
    const int32_t width = int32_t(std::size(results));
    std::string byColumn = "0";  // x == 0 ? results[0] : x == 1 ? ...
    // The text grows from the last column backwards, so the test for x == 0 ends up outermost.
    // Negative results are written as their unsigned 32-bit value, -1 as 4294967295, which spares
    // the formula a minus sign and has the same bits.
    for (int32_t x = width - 1; x >= 0; --x)
        byColumn = "x == " + std::to_string(x) + " ? " + std::to_string(uint32_t(results[x])) + " : " + byColumn;
    EngineFixture fixture;
    TestImage image = MakeImage(width, 2, 3, 0, 0, Pattern, 0x77);
    // The rectangle is given as top, left, bottom, right, so the height comes before the width.
    fixture.Attach(image, HostRect{0, 0, 2, int16_t(width)});
    InstallFormulas(fixture, {byColumn.c_str(), byColumn.c_str(), byColumn.c_str()});
    PrepareRun();
    EXPECT_EQ(RunPixels(1), 1);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int p = 0; p < 3; ++p)
                EXPECT_EQ(image.out[y * image.outStride + x * 3 + p], expected[x])
                    << "result " << results[x] << " at column " << x << ", plane " << p;
}

// Buffer 0 holds its routine, 1 and 2 no longer hold what was translated
// (1 as never written, 2 filled with int3, which would trap if run), 3 the
// error routine of a failed formula.
TEST(PixelLoop, OnlyBuffersHoldingTheirRoutineAreRun) {
    EngineFixture fixture;
    FilterState* state = fixture.state;
    TestImage image = MakeImage(5, 3, 4, 3, 1, Pattern, 0x77);
    fixture.Attach(image, HostRect{0, 0, 3, 5});
    InstallFormulas(fixture, {kCountingFormula, nullptr, "g", "r +"});
    // This comes after the compile, as the overwritten buffer must differ from what was translated
    // for it.
    std::memset(state->codeBuffer[2], 0xCC, kCodeBufferSize);
    PrepareRun();
    EXPECT_EQ(RunPixels(1), 1);
    // Only plane 0 has the counting formula, so 15 means one run for each of the 5 by 3 pixels.
    EXPECT_EQ(state->cells[0], 5 * 3);
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < 5; ++x) {
            const uint8_t* out = &image.out[y * image.outStride + x * 4];
            EXPECT_EQ(out[0], 200) << x << ", " << y;
            EXPECT_EQ(out[1], Pattern(x, y, 1)) << "never compiled: keeps the input, " << x << ", " << y;
            EXPECT_EQ(out[2], Pattern(x, y, 2)) << "no routine: keeps the input, " << x << ", " << y;
            EXPECT_EQ(out[3], 0) << "failed formula runs as compiled, " << x << ", " << y;
        }
    }
}

// Every plane of every pixel is called once; nothing outside the area's
// bytes is written; planes beyond the four formulas keep their input.
TEST(PixelLoop, CallsAndWritesExactlyTheArea) {
    // The strides are padded differently for input and output, so using one for the other shows.
    // The cases with 6 and 20 planes have more planes than there are formulas, and the one with 4
    // planes and 2 called leaves formulas out on purpose.
    struct Case { int32_t width, height, planes, calledPlanes, inPadding, outPadding; } cases[] = {
        {7, 4, 3, 3, 0, 0}, {7, 4, 4, 4, 5, 3}, {1, 1, 3, 3, 0, 9}, {3, 2, 6, 4, 2, 2},
        {64, 3, 4, 2, 0, 0}, {2, 2, 20, 4, 1, 1},
    };
    for (const auto& c : cases) {
        EngineFixture fixture;
        TestImage image = MakeImage(c.width, c.height, c.planes, c.inPadding, c.outPadding, Pattern, 0x77);
        fixture.Attach(image, HostRect{0, 0, int16_t(c.height), int16_t(c.width)});
        // Planes start out without a routine, and only the first calledPlanes get the counting
        // formula.
        std::vector<const char*> formulas(size_t(kFormulaCount), nullptr);
        for (int32_t p = 0; p < c.calledPlanes; ++p) formulas[size_t(p)] = kCountingFormula;
        InstallFormulas(fixture, formulas);
        const std::vector<uint8_t> inBefore = image.in;
        PrepareRun();
        EXPECT_EQ(RunPixels(1), 1);
        // All the called planes add to the same cell, so it holds the total number of calls: 7 by
        // 4 pixels with 3 planes give 84. A call skipped or made twice changes it.
        EXPECT_EQ(fixture.state->cells[0], c.width * c.height * c.calledPlanes) << c.width << "x" << c.height;
        EXPECT_EQ(image.in, inBefore) << "the input is never written";
        for (int32_t y = 0; y < c.height; ++y) {
            for (int32_t i = 0; i < image.outStride; ++i) {
                // Padding falls at columns from width on. With 7 columns, 4 planes and 3 bytes of
                // padding, byte 27 is plane 3 of column 6, and byte 28 gives x = 7, which is
                // padding.
                const int32_t x = i / c.planes, p = i % c.planes;
                uint8_t want = 0x77;  // row padding
                if (x < c.width) want = p < c.calledPlanes ? 200 : Pattern(x, y, p);
                ASSERT_EQ(image.out[y * image.outStride + i], want)
                    << c.width << "x" << c.height << "x" << c.planes << ": row " << y << ", byte " << i;
            }
        }
        EXPECT_EQ(fixture.state->y, c.height) << "the row counter ends at Y";
    }
}

TEST(PixelLoop, EmptyAreasAndPlaneRangesRunNothing) {
    struct Case { HostRect area; int16_t firstPlane, lastPlane; } cases[] = {
        {{0, 10, 4, 10}, 0, 2},    // width 0
        {{5, 0, 5, 8}, 0, 2},      // height 0
        {{0, 10, 4, 5}, 0, 3},     // negative width
        {{9, 0, 4, 8}, 0, 3},      // negative height
        {{0, 0, 4, 8}, 2, 1},      // no plane
    };
    for (const auto& c : cases) {
        EngineFixture fixture;
        TestImage image = MakeImage(8, 4, 4, 0, 0, Pattern, 0x77);
        fixture.Attach(image, c.area);
        // The plane range is set after Attach, which would put it back to all the planes of the
        // image.
        fixture.block.inFirstPlane = c.firstPlane;
        fixture.block.inLastPlane = c.lastPlane;
        fixture.block.abortQuery = CountAbort;
        fixture.block.progressReport = CountProgress;
        InstallFormulas(fixture, {kCountingFormula, kCountingFormula, kCountingFormula, kCountingFormula});
        const std::vector<uint8_t> outBefore = image.out;
        PrepareRun();
        abortCalls = progressCalls = 0;
        // A run with nothing to do counts as completed, in the full mode (1) and in the preview
        // (0) alike.
        EXPECT_EQ(RunPixels(1), 1);
        EXPECT_EQ(RunPixels(0), 1);
        EXPECT_EQ(fixture.state->cells[0], 0);
        EXPECT_EQ(image.out, outBefore);
        // The case without planes still has an area of 8 by 4, so its full run may call the host
        // for its rows. Only the empty areas must make no such call.
        if (c.firstPlane <= c.lastPlane) {
            EXPECT_EQ(abortCalls + progressCalls, 0);
        }
    }
}

// The preview peeks for WM_CHAR after every row and leaves the message queued;
// the full run never looks at the queue.
TEST(PixelLoop, PreviewStopsOnAWaitingKeystrokeAndLeavesItQueued) {
    MSG message;
    // Windows creates a thread's message queue on its first call of this kind, and
    // PostThreadMessageA fails for a thread that has none.
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);  // gives the thread its queue
    // Messages left from earlier are dropped, since a waiting WM_CHAR would stop a preview that is
    // expected to finish.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {}
    // A preview stopped by the keystroke returns 0 with one row done, because the queue is looked
    // at after a row and not before the first. Other messages, and WM_CHAR in a full run, leave
    // all 50 rows computed. A queued value of 0 means that nothing is posted.
    struct Case { UINT queued; int32_t mode; int32_t result; int32_t rowsDone; } cases[] = {
        {WM_CHAR, 0, 0, 1},
        {0, 0, 1, 50},
        {WM_KEYDOWN, 0, 1, 50},
        {WM_USER, 0, 1, 50},
        {WM_CHAR, 1, 1, 50},
    };
    for (const auto& c : cases) {
        EngineFixture fixture;
        TestImage image = MakeImage(6, 50, 3, 2, 2, Pattern, 0x77);
        fixture.Attach(image, HostRect{0, 0, 50, 6});
        fixture.block.abortQuery = CountAbort;
        fixture.block.progressReport = CountProgress;
        InstallFormulas(fixture, {kCountingFormula, kCountingFormula, kCountingFormula});
        if (c.queued) {
            ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), c.queued, 'k', 0));
        }
        PrepareRun();
        abortCalls = progressCalls = 0;
        EXPECT_EQ(RunPixels(c.mode), c.result) << "message " << c.queued << ", mode " << c.mode;
        // The first byte of a row stands for the whole row: 200 if it was computed, the fill 0x77
        // if the run had stopped before it.
        for (int32_t y = 0; y < 50; ++y)
            EXPECT_EQ(image.out[y * image.outStride], y < c.rowsDone ? 200 : 0x77)
                << "message " << c.queued << ", mode " << c.mode << ", row " << y;
        if (c.mode == 0) {
            EXPECT_EQ(abortCalls + progressCalls, 0) << "the preview asks the host nothing";
        }
        if (c.queued) {
            // The filter accepts only the posted message. Taking it out here also empties the
            // queue for the next case, which would otherwise find this keystroke waiting.
            EXPECT_TRUE(PeekMessageA(&message, nullptr, c.queued, c.queued, PM_REMOVE))
                << "message " << c.queued << " still queued";
            // The 'k' given when posting shows that this is the same message, not another of its
            // kind.
            EXPECT_EQ(message.wParam, WPARAM('k'));
        }
    }
}

}  // namespace
