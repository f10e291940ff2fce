// ReportError and AskUser: texts from the string table, owners, captions,
// icons and answers, read back from the real message boxes.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "records/filter_state.h"
#include "platform/messages.h"
#include "platform/module_globals.h"
#include "resources/resource_ids.h"
#include "tests/module/window_watch.h"

namespace {

// Runs ReportError and AskUser against real message boxes and checks what appeared on screen. The
// Messages fixture points the module's globals at its own state, record, host block and two real
// windows, because the functions under test get only a message id and a few arguments. A modal box
// blocks its caller, so each test starts the window watch first, lets AnswerEnter close the box,
// stops the watch and then reads watch.seen.
LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND MakeWindow(const char* title, int left) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = PlainWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "CorvellaMessageOwner";
    // The class stays registered for the life of the process, so from the second call on this
    // registration fails and its result is ignored. CreateWindowA then finds the class from the
    // first call.
    RegisterClassA(&windowClass);
    return CreateWindowA("CorvellaMessageOwner", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, left, 100, 300, 200,
                         nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
}

// Needs one control whose whole text equals the argument; a longer text that merely contains it
// does not match.
bool ShowsText(const SeenWindow& box, const std::string& text) {
    for (const auto& control : box.controls)
        if (control.second == text) return true;
    return false;
}

// Builds the failure output, one line per control, so a mismatch shows what the box really said.
std::string Texts(const SeenWindow& box) {
    std::string all;
    for (const auto& control : box.controls) {
        all += '[';
        all += std::to_string(control.first);
        all += "] ";
        all += control.second;
        all += '\n';
    }
    return all;
}

class Messages : public ::testing::Test {
protected:
    void SetUp() override {
        moduleInstance = GetModuleHandleA(nullptr);
        // Zeroed memory means dialogWindow starts out null, so a test that sets nothing runs as if
        // no dialog were open.
        state = static_cast<FilterState*>(std::calloc(1, sizeof(FilterState)));
        std::memset(&record, 0, sizeof record);
        // This title is where the caption expected by the tests comes from.
        std::strcpy(record.title, "Swirler");
        block = HostFilterBlock{};
        host = MakeWindow("Host", 60);
        dialog = MakeWindow("Dialog", 420);
        hostHandle = host;
        // The block holds the address of a handle, not the handle itself, so hostHandle is a
        // fixture member that outlives SetUp.
        block.hostWindowRef = &hostHandle;
        currentState = state;
        currentParams = &record;
        currentBlock = &block;
        // Both fixture windows are visible; ignoring them keeps watch.seen to the message boxes,
        // which the counts of one and zero depend on.
        watch.ignored = {host, dialog};
    }
    void TearDown() override {
        // Runs even when a test already stopped its watch, so stopping twice has to be harmless.
        // The globals are cleared before the windows and the state they refer to go away.
        StopWindowWatch(&watch);
        currentState = nullptr;
        currentParams = nullptr;
        currentBlock = nullptr;
        DestroyWindow(host);
        DestroyWindow(dialog);
        std::free(state);
    }

    FilterState* state = nullptr;
    ParmRecord record;
    HostFilterBlock block;
    HWND host = nullptr, dialog = nullptr;
    void* hostHandle = nullptr;
    WindowWatch watch;
};

// Owned by the open dialog, else by the host's window.
TEST_F(Messages, ReportErrorShowsTheMessageWithTheErrorIconAndTheRightOwner) {
    // The texts are compared whole, so their spelling must stay identical to the string table's.
    // The cases mix open and closed dialogs to cover both owners.
    struct Case { int16_t id; bool dialogOpen; const char* text; } cases[] = {
        {IDS_SETTINGS_OPEN_FAILED, false, "An error occured while attempting to open the settings file."},
        {IDS_SAMPLE_FAILED, true, "An error occured while attempting to create a sample for this image. This operation cannot be "
                     "completed."},
        {IDS_NO_MEMORY, false, "Unable to allocate local memory. This operation cannot be completed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "message " << c.id);
        state->dialogWindow = c.dialogOpen ? dialog : nullptr;
        StartWindowWatch(&watch, AnswerEnter);
        EXPECT_EQ(ReportError(c.id), IDOK);
        StopWindowWatch(&watch);
        // ASSERT rather than EXPECT, because seen[0] below must exist. One box per pass also
        // relies on StartWindowWatch emptying the list of the previous pass.
        ASSERT_EQ(watch.seen.size(), 1u);
        const SeenWindow& box = watch.seen[0];
        EXPECT_EQ(box.caption, "Swirler");
        EXPECT_TRUE(ShowsText(box, c.text)) << Texts(box);
        EXPECT_EQ(box.owner, c.dialogOpen ? dialog : host);
        // LoadIconA with a null instance returns a shared system icon, so comparing handles is
        // enough to identify it.
        EXPECT_EQ(box.icon, LoadIconA(nullptr, IDI_HAND));
    }
}

TEST_F(Messages, ReportErrorWithoutAHostWindowHasNoOwner) {
    // With dialogWindow still null from SetUp, this removes the last source of an owner, and the
    // box must still appear.
    block.hostWindowRef = nullptr;
    StartWindowWatch(&watch, AnswerEnter);
    EXPECT_EQ(ReportError(IDS_SETTINGS_READ_FAILED), IDOK);
    StopWindowWatch(&watch);
    ASSERT_EQ(watch.seen.size(), 1u);
    EXPECT_EQ(watch.seen[0].owner, nullptr);
}

// The argument in place of %s, the caller's box type, the dialog as the owner
// and no fallback to the host's window.
TEST_F(Messages, AskUserFormatsTheMessageIntoABoxOfTheGivenType) {
    // The type decides both the icon and the buttons: 0x24 is a yes/no box with a question mark,
    // whose default button makes Enter answer IDYES, while 0x10 and 0x40 have only OK.
    struct Case { int16_t id; uint32_t type; bool dialogOpen; int32_t answer; const char* text; LPCSTR icon; } cases[] = {
        {IDS_FILTER_EXISTS, 0x24, true, IDYES, "The file 'Swirl.qfl' already exists. Do you want to overwrite it?", IDI_QUESTION},
        {IDS_FILTER_CREATE_FAILED, 0x10, true, IDOK,
         "An error occured while attempting to create the file 'Swirl.qfl' in the plug-in directory.", IDI_HAND},
        {IDS_FILTER_CREATE_FAILED_SHARE, 0x10, false, IDOK,
         "An error occured while attempting to create the file 'Swirl.qfl' in the plug-in directory.\nIf you are "
         "using SHARE with Windows 3.1, refer to the ReadMe file for more information.", IDI_HAND},
        {IDS_FILTER_WRITE_FAILED, 0x10, true, IDOK,
         "An error occured while attempting to write to the file 'Swirl.qfl' in the plug-in directory.", IDI_HAND},
        {IDS_FILTER_CREATED, 0x40, false, IDOK, "The new filter 'Swirl.qfl' was successfully created.", IDI_ASTERISK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "message " << c.id);
        state->dialogWindow = c.dialogOpen ? dialog : nullptr;
        StartWindowWatch(&watch, AnswerEnter);
        EXPECT_EQ(AskUser(c.id, "Swirl.qfl", c.type), c.answer);
        StopWindowWatch(&watch);
        ASSERT_EQ(watch.seen.size(), 1u);
        const SeenWindow& box = watch.seen[0];
        EXPECT_EQ(box.caption, "Swirler");
        EXPECT_TRUE(ShowsText(box, c.text)) << Texts(box);
        EXPECT_EQ(box.owner, c.dialogOpen ? dialog : nullptr);
        EXPECT_EQ(box.icon, LoadIconA(nullptr, c.icon));
    }
}

TEST_F(Messages, AskUserWithAMissingMessageAnswersNoWithoutABox) {
    // The neighbours just outside the id range, then zero and a negative id.
    const int16_t ids[] = {IDS_SETTINGS_FILTER - 1, IDS_FILTER_CREATED + 1, 0, -1};
    for (int16_t id : ids) {
        StartWindowWatch(&watch, AnswerEnter);
        // The answer for a missing text is IDCANCEL, not IDNO, even though type 0x24 offers no
        // Cancel button; callers can tell it from a real answer.
        EXPECT_EQ(AskUser(id, "Swirl.qfl", 0x24), IDCANCEL) << id;
        StopWindowWatch(&watch);
        EXPECT_TRUE(watch.seen.empty()) << id;
    }
}

// An argument too long for the 256 characters is cut, never written past
// them: message 2010 has 43 characters around its %s, leaving 212.
TEST_F(Messages, AskUserCutsAnArgumentThatWouldOverflowTheText) {
    // 212 is the last length that fits: 16 characters before the argument, 212 of it and 27 after
    // make 255, plus the terminator 256. At 213 one character is dropped.
    struct Case { size_t length, shown; } cases[] = {{0, 0}, {10, 10}, {212, 212}, {213, 212}, {4000, 212}};
    const std::string head = "The new filter '", tail = "' was successfully created.";
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "argument of " << c.length);
        std::string argument(c.length, 'n');
        StartWindowWatch(&watch, AnswerEnter);
        EXPECT_EQ(AskUser(IDS_FILTER_CREATED, argument.c_str(), 0x40), IDOK);
        StopWindowWatch(&watch);
        ASSERT_EQ(watch.seen.size(), 1u);
        // The tail is expected in full, so the cut must fall on the argument and not on the end of
        // the finished text.
        std::string expected = head + std::string(c.shown, 'n') + tail;
        EXPECT_TRUE(ShowsText(watch.seen[0], expected)) << Texts(watch.seen[0]);
    }
}

}  // namespace
