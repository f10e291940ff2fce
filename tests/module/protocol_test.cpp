// The host protocol through the real module: the data slot, the selectors and
// what the host finds in its block after each, the result codes, the look.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "records/filter_state.h"
#include "module/look_detection.h"
#include "platform/module_globals.h"
#include "resources/resource_ids.h"
#include "tests/module/module_driver.h"
#include "tests/module/window_watch.h"

namespace {

// Drives the module through its selectors and checks what each call leaves in the host's block,
// the data slot, the module's state and the result code. The fixture gives each test a freshly
// loaded module and a small image; the state behind the slot exists only after a first selector
// call, so tests that edit the record make one first. Calls that might show a dialog are enclosed
// by a window watch. The failure tests set up their own sessions, and the look tests call the
// detection functions directly.
constexpr uint8_t kPrologFirstByte = 0x55;

bool SameRect(const HostRect& a, const HostRect& b) {
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

std::string Show(const HostRect& r) {
    std::ostringstream text;
    text << "(" << r.top << ", " << r.left << ", " << r.bottom << ", " << r.right << ")";
    return text.str();
}

// Works on bytes, so one helper serves tables of different element types; a size of zero counts as
// all zero.
bool AllZero(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i)
        if (bytes[i]) return false;
    return true;
}

class Protocol : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running against a module that was not
        // loaded.
        ASSERT_TRUE(LoadModule(&session)) << DefaultModulePath();
        SetImage(&session, 16, 12, 3, 7);
    }
    void TearDown() override {
        // A fatal assertion can leave a test between starting and stopping the watch, so it is
        // stopped here before the module goes. This also runs when the test has stopped the watch
        // itself or never started it.
        StopWindowWatch(&watch);
        UnloadModule(&session);
    }
    FilterState* State() const { return SessionState(&session); }
    // Writes straight into the working record, so a selector call must have allocated the state
    // before. Each text must fit its field including the terminating zero; nothing is compiled
    // until the next start.
    void SetFormulas(const char* r, const char* g, const char* b, const char* a) {
        const char* texts[] = {r, g, b, a};
        for (int i = 0; i < kFormulaCount; ++i) std::strcpy(State()->paramsRef->formula[i], texts[i]);
    }

    ModuleSession session;
    WindowWatch watch;
};

// The first call allocates the state and loads the record, whatever the
// selector; later calls keep both.
TEST_F(Protocol, FirstCallOfAnySelectorAllocatesTheState) {
    struct Case { int16_t selector; int16_t result; } cases[] = {
        {SelAbout, ResultDone}, {SelParameters, ResultDone}, {SelPrepare, ResultDone}, {SelStart, ResultDone},
        {SelContinue, ResultDone}, {SelFinish, ResultDone}, {6, ResultBadSelector}, {-1, ResultBadSelector},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "first selector " << c.selector);
        // A zero slot makes the next call a first call again, so each case gets a fresh state
        // within one session.
        session.dataSlot = 0;
        // The watch has to run before the call, because the about box opens and closes inside it.
        StartWindowWatch(&watch, AnswerEnter);
        EXPECT_EQ(CallSelector(&session, c.selector), c.result);
        StopWindowWatch(&watch);
        ASSERT_NE(session.dataSlot, 0);
        const FilterState* state = State();
        ASSERT_NE(state->paramsRef, nullptr);
        EXPECT_EQ(state->paramsRef->recordSize, kParmRecordSize);
        EXPECT_STREQ(state->paramsRef->title, "Corvella");
        EXPECT_EQ(state->buildParamsRef, nullptr);
        EXPECT_EQ(state->dialogWindow, nullptr);

        // Only the about selector shows a window: the about box with the record's texts.
        if (c.selector == SelAbout) {
            ASSERT_EQ(watch.seen.size(), 1u);
            EXPECT_EQ(ControlText(watch.seen[0], IDC_ABOUT_TITLE), state->paramsRef->title);
            EXPECT_EQ(ControlText(watch.seen[0], IDC_ABOUT_COPYRIGHT), state->paramsRef->copyright);
            EXPECT_EQ(ControlText(watch.seen[0], IDC_ABOUT_AUTHOR), state->paramsRef->author);
        } else {
            // The message is evaluated only when the check fails, and then the list has a first
            // element to read.
            EXPECT_TRUE(watch.seen.empty()) << watch.seen[0].className << " " << watch.seen[0].caption;
        }

        // Comparing the addresses after two more calls shows that state and record were kept
        // rather than allocated again.
        DataSlot slot = session.dataSlot;
        ParmRecord* record = state->paramsRef;
        EXPECT_EQ(CallSelector(&session, SelFinish), ResultDone);
        EXPECT_EQ(CallSelector(&session, SelPrepare), ResultDone);
        EXPECT_EQ(session.dataSlot, slot);
        EXPECT_EQ(State()->paramsRef, record);
    }
}

TEST_F(Protocol, SelectorsOutsideTheRangeChangeNothing) {
    // The comparisons below need a state to compare, and the parameters call arms the dialog, so a
    // bad selector that reached the start code would be noticed.
    ASSERT_EQ(CallSelector(&session, SelParameters), ResultDone);
    ASSERT_EQ(CallSelector(&session, SelPrepare), ResultDone);
    const int16_t selectors[] = {6, 7, -1, 100, -30100, 32767, -32768};
    for (int16_t selector : selectors) {
        SCOPED_TRACE(::testing::Message() << "selector " << selector);
        // Block, state and record are copied before the call and compared as raw bytes afterwards,
        // so a change in any field shows up, not just in those the tests know about.
        HostFilterBlock block = session.block;
        std::vector<uint8_t> state(reinterpret_cast<uint8_t*>(State()),
                                   reinterpret_cast<uint8_t*>(State()) + sizeof(FilterState));
        std::vector<uint8_t> record(reinterpret_cast<uint8_t*>(State()->paramsRef),
                                    reinterpret_cast<uint8_t*>(State()->paramsRef) + sizeof(ParmRecord));
        DataSlot slot = session.dataSlot;
        StartWindowWatch(&watch, AnswerEnter);
        EXPECT_EQ(CallSelector(&session, selector), ResultBadSelector);
        StopWindowWatch(&watch);
        EXPECT_TRUE(watch.seen.empty());
        EXPECT_EQ(session.dataSlot, slot);
        EXPECT_EQ(std::memcmp(&block, &session.block, sizeof block), 0);
        EXPECT_EQ(std::memcmp(state.data(), State(), state.size()), 0);
        EXPECT_EQ(std::memcmp(record.data(), State()->paramsRef, record.size()), 0);
    }
}

// Planes 0..3 only when all three alpha flags are non-zero.
TEST_F(Protocol, PrepareSetsThePlaneRangeFromTheAlphaFlags) {
    // Any non-zero value counts as set, negative ones included. The 256 cases have a zero low byte
    // and would fail if only that byte were tested.
    struct Case { int16_t a, b, c; int16_t last; } cases[] = {
        {0, 0, 0, 2}, {1, 0, 0, 2}, {0, 1, 0, 2}, {0, 0, 1, 2}, {1, 1, 0, 2}, {1, 0, 1, 2},
        {0, 1, 1, 2}, {1, 1, 1, 3}, {-1, 2, 256, 3}, {-32768, 1, 1, 3}, {256, 256, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "flags " << c.a << " " << c.b << " " << c.c);
        session.block.alphaFlagA = c.a;
        session.block.alphaFlagB = c.b;
        session.block.alphaFlagC = c.c;
        // The values 5 and 9 differ from the expected results, so leftovers from an earlier case
        // cannot pass for what the prepare call writes.
        session.block.scratchBytes = 5;
        session.block.inFirstPlane = session.block.outFirstPlane = 9;
        session.block.inLastPlane = session.block.outLastPlane = 9;
        EXPECT_EQ(CallSelector(&session, SelPrepare), ResultDone);
        EXPECT_EQ(session.block.scratchBytes, 131072);
        EXPECT_EQ(session.block.inFirstPlane, 0);
        EXPECT_EQ(session.block.inLastPlane, c.last);
        EXPECT_EQ(session.block.outFirstPlane, 0);
        EXPECT_EQ(session.block.outLastPlane, c.last);
    }
}

// Start requests the filter area as input and output, and empties the mask
// area only for a floating selection with a mask.
TEST_F(Protocol, StartRequestsTheFilterAreaAndEmptiesTheMaskAreaOfAFloatingSelection) {
    struct Case { uint8_t hasMask, isFloatingSel; bool cleared; } cases[] = {
        {0, 0, false}, {1, 0, false}, {0, 1, false}, {1, 1, true}, {255, 2, true},
    };
    // The order is top, left, bottom, right: the filter area covers rows 2 to 9 and columns 3 to
    // 13.
    const HostRect filterArea{2, 3, 10, 14}, maskArea{1, 2, 3, 4}, stale{7, 7, 8, 8};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "hasMask " << int(c.hasMask) << " isFloatingSel " << int(c.isFloatingSel));
        session.block.hasMask = c.hasMask;
        session.block.isFloatingSel = c.isFloatingSel;
        session.block.filterArea = filterArea;
        session.block.maskArea = maskArea;
        // Both areas start out different from the filter area, so a match afterwards proves that
        // the start call wrote them.
        session.block.inArea = session.block.outArea = stale;
        ASSERT_EQ(CallSelector(&session, SelPrepare), ResultDone);
        EXPECT_EQ(CallSelector(&session, SelStart), ResultDone);
        EXPECT_TRUE(SameRect(session.block.inArea, filterArea)) << Show(session.block.inArea);
        EXPECT_TRUE(SameRect(session.block.outArea, filterArea)) << Show(session.block.outArea);
        // Emptying needs both flags non-zero, as in the last two cases; with one of them missing
        // the mask area must come through unchanged.
        EXPECT_TRUE(SameRect(session.block.maskArea, c.cleared ? HostRect{0, 0, 0, 0} : maskArea))
            << Show(session.block.maskArea);
        EXPECT_TRUE(SameRect(session.block.filterArea, filterArea));
    }
}

// A start with no parameters selector before it shows nothing, compiles the
// record's formulas and leaves the lookup tables as allocated: all zero.
TEST_F(Protocol, StartWithoutParametersCompilesWithoutDialogAndLeavesTablesZero) {
    StartWindowWatch(&watch, AnswerEscape);
    EXPECT_EQ(CallSelector(&session, SelPrepare), ResultDone);
    EXPECT_EQ(CallSelector(&session, SelStart), ResultDone);
    StopWindowWatch(&watch);
    EXPECT_TRUE(watch.seen.empty()) << watch.seen[0].className << " " << watch.seen[0].caption;
    const FilterState* state = State();
    EXPECT_EQ(state->showDialogNext, 0);
    for (int i = 0; i < kFormulaCount; ++i) {
        SCOPED_TRACE(::testing::Message() << "formula " << i << ": " << state->paramsRef->formula[i]);
        EXPECT_EQ(state->formulaError[i], 0);
        EXPECT_GT(state->codeLength[i], 0);
        EXPECT_LT(state->codeLength[i], kCodeBufferSize);
        // 0x55 is the x86 instruction that pushes the frame pointer, the usual opening of a
        // function, so it shows that code was really generated into the buffer.
        EXPECT_EQ(state->codeBuffer[i][0], kPrologFirstByte);
    }
    // The tables are filled by the parameters selector, which this test leaves out.
    EXPECT_TRUE(AllZero(state->cosTable, sizeof state->cosTable));
    EXPECT_TRUE(AllZero(state->atanTable, sizeof state->atanTable));
    EXPECT_TRUE(AllZero(state->magTable, sizeof state->magTable));
}

TEST_F(Protocol, ParametersBuildTheTablesAndArmTheDialog) {
    EXPECT_EQ(CallSelector(&session, SelParameters), ResultDone);
    const FilterState* state = State();
    EXPECT_EQ(state->showDialogNext, 1);
    // The cosine is scaled by 16384, which stands for 1.0. Entry 512 holds -1.0, half a turn on,
    // so a full turn takes 1024 entries.
    EXPECT_EQ(state->cosTable[0], 16384);
    EXPECT_EQ(state->cosTable[512], -16384);
    EXPECT_FALSE(AllZero(state->atanTable, sizeof state->atanTable));
    EXPECT_FALSE(AllZero(state->magTable, sizeof state->magTable));
}

// Parameters, then a start whose dialog is cancelled, then a second start:
// the second shows nothing and runs. The cancelled start leaves the areas as
// the dialog's preview asked for them.
TEST_F(Protocol, ACancelledDialogDisarmsItAndTheNextStartRunsWithoutOne) {
    const HostRect stale{7, 7, 8, 8};
    session.block.inArea = session.block.outArea = stale;
    ASSERT_EQ(CallSelector(&session, SelParameters), ResultDone);
    ASSERT_EQ(CallSelector(&session, SelPrepare), ResultDone);
    StartWindowWatch(&watch, AnswerEscape);
    EXPECT_EQ(CallSelector(&session, SelStart), ResultCancelled);
    StopWindowWatch(&watch);
    EXPECT_EQ(watch.seen.size(), 1u);
    EXPECT_EQ(State()->showDialogNext, 0);
    Fixed rate = 0;
    // Without a break the loop ends with the rate of the last advance call, the one whose areas
    // are still in the block.
    for (const CallbackEvent& e : session.events)
        if (e.kind == CallAdvanceState) rate = e.first;
    ASSERT_GT(rate, 0) << "the dialog's preview asked for a sample";
    HostRect sampled = session.block.filterArea;
    // The rate is 16.16 fixed point and the shift keeps its whole part: 0x20000 gives 2. The
    // expected area is the filter area passed through RectScale with 1 and that number.
    RectScale(&sampled, 1, rate >> 16);
    EXPECT_TRUE(SameRect(session.block.inArea, sampled)) << Show(session.block.inArea);
    EXPECT_TRUE(SameRect(session.block.outArea, sampled)) << Show(session.block.outArea);

    StartWindowWatch(&watch, AnswerEscape);
    // The cancelled start cleared showDialogNext, and no parameters call came between to set it
    // again.
    EXPECT_EQ(CallSelector(&session, SelStart), ResultDone);
    StopWindowWatch(&watch);
    // The first watch recorded a window, so this check relies on StartWindowWatch beginning with
    // an empty list.
    EXPECT_TRUE(watch.seen.empty());
    EXPECT_TRUE(SameRect(session.block.inArea, session.block.filterArea));
}

// The record's standalone flag picks the dialog: a made filter without a
// dialog runs straight away, a record that is not standalone always shows one.
TEST_F(Protocol, TheStandaloneFlagChoosesTheDialog) {
    struct Case { int32_t isStandalone, hasDialog; bool shown; int16_t result; } cases[] = {
        {1, 0, false, ResultDone}, {1, 1, true, ResultCancelled}, {0, 0, true, ResultCancelled},
        {0, 1, true, ResultCancelled},
    };
    // Allocates the state, so that the loop can write the flags into the working record.
    ASSERT_EQ(CallSelector(&session, SelPrepare), ResultDone);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "isStandalone " << c.isStandalone << " hasDialog " << c.hasDialog);
        State()->paramsRef->isStandalone = c.isStandalone;
        State()->paramsRef->hasDialog = c.hasDialog;
        // Clears the code left by the previous case, so that the check on the first code byte can
        // only be met by a compile in this round.
        std::memset(State()->codeBuffer, 0, sizeof State()->codeBuffer);
        // Needed in each round, because a start disarms the dialog whatever its outcome.
        ASSERT_EQ(CallSelector(&session, SelParameters), ResultDone);
        StartWindowWatch(&watch, AnswerEscape);
        EXPECT_EQ(CallSelector(&session, SelStart), c.result);
        StopWindowWatch(&watch);
        EXPECT_EQ(watch.seen.size(), c.shown ? 1u : 0u);
        EXPECT_EQ(State()->showDialogNext, 0);
        if (!c.shown) {
            EXPECT_EQ(State()->codeBuffer[0][0], kPrologFirstByte);
        }
    }
}

// Start compiles what the working record holds now, continue runs it over the
// whole area, writes nothing outside it and empties both areas.
TEST_F(Protocol, ContinueFiltersTheRequestedAreaAndEmptiesBothAreas) {
    ASSERT_EQ(CallSelector(&session, SelPrepare), ResultDone);  // allocates the state
    // The fourth formula has no plane of its own here, as the image has three.
    SetFormulas("255 - r", "x + 10 * y", "ctl(2)", "0");
    // This is the slider that ctl(2) in the third formula reads, so 77 is expected throughout
    // plane 2 of the area.
    State()->paramsRef->sliderValue[2] = 77;
    session.block.filterArea = HostRect{2, 3, 10, 14};
    // The run writes its result into session.image, so the expected values must come from a copy
    // taken beforehand.
    HostImage before = session.image;
    EXPECT_EQ(RunOperation(&session, false), 0);
    EXPECT_TRUE(SameRect(session.block.inArea, HostRect{0, 0, 0, 0})) << Show(session.block.inArea);
    EXPECT_TRUE(SameRect(session.block.outArea, HostRect{0, 0, 0, 0})) << Show(session.block.outArea);
    EXPECT_TRUE(GuardsIntact(session.output));
    for (int32_t y = 0; y < session.image.height; ++y) {
        for (int32_t x = 0; x < session.image.width; ++x) {
            // Bottom and right are exclusive: rows 2 to 9 and columns 3 to 13 are filtered, and
            // everything else must keep its old bytes.
            bool inside = y >= 2 && y < 10 && x >= 3 && x < 14;
            int32_t expected[3] = {ImageByte(before, x, y, 0), ImageByte(before, x, y, 1), ImageByte(before, x, y, 2)};
            if (inside) {
                expected[0] = 255 - expected[0];
                // The formulas see coordinates relative to the filter area. Image pixel (5, 4)
                // gives 2 + 10 * 2 = 22, and the largest value is 10 + 70 = 80, so the range of a
                // byte is not reached.
                expected[1] = (x - 3) + 10 * (y - 2);
                expected[2] = 77;
            }
            for (int p = 0; p < 3; ++p)
                ASSERT_EQ(ImageByte(session.image, x, y, p), expected[p]) << "x " << x << " y " << y << " plane " << p;
        }
    }
}

TEST_F(Protocol, AnAbortedRunReportsOneAndStillEmptiesBothAreas) {
    SetImage(&session, 8, 30, 4, 3);
    // The first abort query is answered with go on and the second with stop, so a run that obeys
    // at once asks exactly twice.
    session.abortAnswers = {0, 1};
    ASSERT_EQ(CallSelector(&session, SelPrepare), ResultDone);
    ASSERT_EQ(CallSelector(&session, SelStart), ResultDone);
    EXPECT_EQ(CallSelector(&session, SelContinue), ResultCancelled);
    EXPECT_TRUE(SameRect(session.block.inArea, HostRect{0, 0, 0, 0}));
    EXPECT_TRUE(SameRect(session.block.outArea, HostRect{0, 0, 0, 0}));
    int32_t queries = 0;
    for (const CallbackEvent& e : session.events) queries += e.kind == CallAbortQuery;
    EXPECT_EQ(queries, 2);
    // Finish is still accepted after an aborted run.
    EXPECT_EQ(CallSelector(&session, SelFinish), ResultDone);
}

std::string TempDirectory() {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    // GetTempPathA returns a path ending in a backslash. The process id keeps test processes that
    // run at the same time out of each other's directory.
    std::string dir = std::string(base) + "corvella_protocol_" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

// A copy of the module whose PARM resource type is renamed, so that the
// module finds no parameter record.
std::string ModuleWithoutRecord() {
    std::ifstream in(DefaultModulePath(), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const char name[] = {4, 0, 'P', 0, 'A', 0, 'R', 0, 'M', 0};  // the counted UTF-16 type name
    size_t found = std::string::npos, at = 0;
    // The search runs on this unchanged copy while the edits go into bytes, and it goes on after a
    // hit so that each occurrence is renamed.
    std::string text(bytes.begin(), bytes.end());
    while ((at = text.find(std::string(name, sizeof name), at)) != std::string::npos) {
        found = at;
        // Two bytes of length and three characters of two bytes put the M at offset 8. PARM
        // becomes PARX with the same length, so nothing else in the file moves.
        bytes[at + 8] = 'X';
        ++at;
    }
    // An empty path tells the caller that there was nothing to rename.
    if (found == std::string::npos) return "";
    std::string path = TempDirectory() + "\\NoRecord.qfl";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // anyone loads it.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

// No parameter record: -108, the state allocated but no handler run, and the
// next call tries again.
TEST(ProtocolFailures, AMissingParameterRecordGivesMinus108AndIsRetried) {
    std::string path = ModuleWithoutRecord();
    ASSERT_FALSE(path.empty()) << "the module's resource directory names no PARM type";
    ModuleSession session;
    ASSERT_TRUE(LoadModule(&session, path.c_str()));
    SetImage(&session, 4, 4, 3, 1);
    // The prepare call is repeated to show the retry. The 6 gives the memory result and not the
    // bad selector one, because the record is fetched before the selector is looked at.
    const int16_t selectors[] = {SelPrepare, SelPrepare, SelAbout, SelStart, 6};
    DataSlot slot = 0;
    for (int16_t selector : selectors) {
        SCOPED_TRACE(::testing::Message() << "selector " << selector);
        EXPECT_EQ(CallSelector(&session, selector), ResultNoMemory);
        ASSERT_NE(session.dataSlot, 0);
        // The slot has no earlier value to compare with in the first round. Later rounds must
        // reuse the state that was allocated although the record was missing.
        if (slot) {
            EXPECT_EQ(session.dataSlot, slot);
        }
        slot = session.dataSlot;
        EXPECT_EQ(SessionState(&session)->paramsRef, nullptr);
        // Still zero after two prepare calls, so the handler that would ask for scratch memory did
        // not run.
        EXPECT_EQ(session.block.scratchBytes, 0);
        EXPECT_EQ(session.block.inLastPlane, 0);
    }
    // The module must be unloaded first, as Windows does not delete a library file that is in use;
    // the directory can go only once it is empty.
    UnloadModule(&session);
    DeleteFileA(path.c_str());
    RemoveDirectoryA(path.substr(0, path.find_last_of('\\')).c_str());
}

// Takes the process's free address space (bounded by the case's entry) and
// the heap's free blocks of the state's size, so that the next heap block of
// that size cannot be had.
struct Exhaustion {
    static constexpr int kMax = 65536;
    // Fixed arrays, so that noting a block does not itself need heap memory while it is running
    // out.
    void* reserved[kMax];
    int reservedCount = 0;
    void* blocks[kMax];
    int blockCount = 0;

    void Take() {
        // Going from 1 GiB down by halves takes the large gaps with few entries and then the
        // smaller ones. The memory is only reserved, so no storage is committed for it.
        for (SIZE_T size = SIZE_T(1) << 30; size >= 4096; size /= 2) {
            while (reservedCount < kMax) {
                void* p = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
                if (!p) break;
                reserved[reservedCount++] = p;
            }
        }
        // This comes second: with the address space taken the heap cannot grow, so the loop uses
        // up the free blocks it already has.
        while (blockCount < kMax) {
            void* p = HeapAlloc(GetProcessHeap(), 0, kFilterStateSize);
            if (!p) break;
            blocks[blockCount++] = p;
        }
    }
    void Release() {
        while (blockCount) HeapFree(GetProcessHeap(), 0, blocks[--blockCount]);
        while (reservedCount) VirtualFree(reserved[--reservedCount], 0, MEM_RELEASE);
    }
};

// NewPtr(26168) failing: -108, the slot stays 0, the next call allocates.
TEST(ProtocolFailures, NoMemoryForTheStateGivesMinus108AndIsRetried) {
    ModuleSession session;
    ASSERT_TRUE(LoadModule(&session));
    SetImage(&session, 4, 4, 3, 1);
    // Static, because two arrays of 65536 pointers take 512 KiB or more, too much to put on a
    // thread's stack.
    static Exhaustion exhaustion;
    exhaustion.Take();
    // One more request of the same size shows whether the shortage is real; if it succeeds, the
    // selector is not called and the test fails below.
    bool exhausted = HeapAlloc(GetProcessHeap(), 0, kFilterStateSize) == nullptr;
    int16_t result = exhausted ? CallSelector(&session, SelPrepare) : ResultDone;
    // Released before any assertion, since the test framework needs memory itself to report a
    // failure.
    exhaustion.Release();
    ASSERT_TRUE(exhausted) << "the heap still had room after " << exhaustion.blockCount << " blocks";
    EXPECT_EQ(result, ResultNoMemory);
    EXPECT_EQ(session.dataSlot, 0);
    EXPECT_EQ(session.block.scratchBytes, 0);
    // The slot is still 0, so with memory back this counts as a first call and goes through as
    // usual.
    EXPECT_EQ(CallSelector(&session, SelPrepare), ResultDone);
    EXPECT_NE(session.dataSlot, 0);
    EXPECT_EQ(session.block.scratchBytes, 131072);
    UnloadModule(&session);
}

// The look from the version value of every family.
TEST(DialogLook, NewLookOnlyOnThe95FamilyFromVersion4) {
    // The low byte of the version value is the major version, and a set top bit marks the 95
    // family. In 0xC0000A04 the top bit is set and the major version is 4, so the new look
    // applies; 0x80000003 has the bit but only major 3, and 0x05650004 has major 4 without the
    // bit.
    struct Case { uint32_t version; int32_t newLook; const char* system; } cases[] = {
        {0xC3B60004, 1, "Windows 95"},
        {0xC0000A04, 1, "Windows 98"},
        {0xC0005A04, 1, "Windows Me"},
        {0x80000004, 1, "95 family, major 4, nothing else set"},
        {0x800000FF, 1, "95 family, major 255"},
        {0x80000005, 1, "95 family, major 5"},
        {0x80000003, 0, "Win32s on Windows 3.1"},
        {0x80000000, 0, "top bit, major 0"},
        {0x04210333, 0, "Windows NT 3.51"},
        {0x05650004, 0, "Windows NT 4.0"},
        {0x0A280105, 0, "Windows XP"},
        {0x1DB10106, 0, "Windows 7"},
        {0x4A61000A, 0, "Windows 10"},
        {0x7FFFFFFF, 0, "NT family, every other bit set"},
        {0x800004FF, 1, "minor version in the second byte is ignored"},
        {0xFFFFFF03, 0, "every bit but the major version"},
    };
    for (const Case& c : cases) EXPECT_EQ(NewLookForVersion(c.version), c.newLook) << c.system;
}

TEST(DialogLook, DetectNewLookFollowsTheRunningSystem) {
    // 7 is neither of the two possible results, so the comparison can hold only if DetectNewLook
    // really writes the variable.
    newLook = 7;
    DetectNewLook();
    EXPECT_EQ(newLook, NewLookForVersion(GetVersion())) << std::hex << GetVersion();
}

}  // namespace
