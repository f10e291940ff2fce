// The editor's Make, Load and Save buttons in the real module, driven with
// real keystrokes and mouse input: the Build dialog's boxes, required
// fields and entry limits, the filter maker's questions and messages, the
// made module byte for byte against the command line's make, and settings
// files through the system's file dialogs.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "files/filter_patch.h"
#include "files/settings_file.h"
#include "platform/system_version.h"
#include "tests/module/window_watch.h"
#include "tests/ui/dialog_driver.h"

namespace {

using std::string;
using Bytes = std::vector<uint8_t>;

constexpr int kMake = 1006, kLoad = 1004, kSave = 1005, kEdit = 1000, kLabel = 1015;
constexpr int kCategory = 1200, kTitle = 1201, kCopyright = 1202, kAuthor = 1203, kFileName = 1204;
constexpr int kMapLabel = 1205, kControlLabel = 1209, kMapBox = 1217, kControlBox = 1221;
constexpr int kMessageText = 0xFFFF;  // the static that holds a message box's text

Bytes ReadBytes(const string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Exists(const string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

string Caption(HWND window) {
    char text[256] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

// The next top-level window of this process, other than those known.
HWND NextWindow(const std::vector<HWND>& known, uint32_t timeoutMs = 10000) {
    std::vector<void*> ignored(known.begin(), known.end());
    return static_cast<HWND>(WaitForWindow(timeoutMs, ignored));
}

// With CORVELLA_SCREENSHOTS set to a Unix folder, the screen as it is now
// goes there as NAME.png, to be looked at.
void Screenshot(const char* name) {
    char folder[MAX_PATH];
    if (!GetEnvironmentVariableA("CORVELLA_SCREENSHOTS", folder, sizeof folder)) return;
    string line = string("/bin/sh -c \"import -window root ") + folder + "/" + name + ".png\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessA("/bin/sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        if (process.hProcess) CloseHandle(process.hProcess);
        if (process.hThread) CloseHandle(process.hThread);
        Sleep(1500);
    }
}

bool Click(HWND dialog, int id, double across = 0.5) { return ClickAt(PointIn(GetDlgItem(dialog, id), across)); }

bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }

// Replaces the text of a one-line edit by typing, once the click has given it
// the focus: keys that reach the dialog before the click would go to the
// control that had it.
bool Retype(HWND dialog, int id, const string& text) {
    return Click(dialog, id, 0.9) && WaitFor([&] { return FocusedId(dialog) == id; }) &&
           PressKeys("End shift+Home Delete") && (text.empty() || TypeText(text));
}

// A folder of its own holding a copy of the module, so that what Make
// writes beside the module lands there; removed with what it holds.
struct ModuleFolder {
    string path;
    string module;
    ModuleFolder() {
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        for (int i = 0;; ++i) {
            path = string(temp) + "make-dialog-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(i);
            if (CreateDirectoryA(path.c_str(), nullptr)) break;
        }
        path += "\\";
        module = path + "Corvella.qfl";
        CopyFileA(DefaultModulePath().c_str(), module.c_str(), TRUE);
    }
    ~ModuleFolder() {
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((path + "*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                SetFileAttributesA((path + found.cFileName).c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA((path + found.cFileName).c_str());
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
        RemoveDirectoryA(path.c_str());
    }
};

// Under load a window can come many seconds after the input that opens it;
// waits on one end at this, with a failure naming what was open instead.
constexpr uint32_t kOwnedWindowTimeoutMs = 60000;

// A message box that the module shows: its caption and text, answered by
// clicking one of its buttons.
struct Shown {
    string caption, text;
};

Shown AnswerMessage(HWND box, int button) {
    Shown shown{Caption(box), ItemText(box, kMessageText)};
    FocusWindow(box);
    Click(box, button);
    if (!WaitFor([&] { return !IsWindow(box); }, kOwnedWindowTimeoutMs))
        ADD_FAILURE() << "the message box \"" << shown.text << "\" stayed open after its button " << button
                      << " was clicked";
    return shown;
}

// The visible windows of this process that `owner` owns: its message boxes
// and file dialogs.
struct OwnedSearch {
    HWND owner;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectOwned(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<OwnedSearch*>(data);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId() && IsWindowVisible(window) && GetWindow(window, GW_OWNER) == search->owner)
        search->found.push_back(window);
    return TRUE;
}

std::vector<HWND> OwnedWindows(HWND owner) {
    OwnedSearch search{owner, {}};
    EnumWindows(CollectOwned, LPARAM(&search));
    return search.found;
}

// The file dialog's name box (the edit alone, or the edit in a combo box),
// and its question for the folder it shows.
constexpr int kFileNameEdit = 0x480, kFileNameCombo = 0x47C;
constexpr UINT kGetFolderPath = WM_USER + 102;

BOOL CALLBACK FindFileNameBox(HWND child, LPARAM data) {
    char name[16] = {};
    GetClassNameA(child, name, sizeof name);
    if (lstrcmpiA(name, "Edit") != 0) return TRUE;
    if (GetDlgCtrlID(child) != kFileNameEdit && GetDlgCtrlID(GetParent(child)) != kFileNameCombo) return TRUE;
    *reinterpret_cast<HWND*>(data) = child;
    return FALSE;
}

HWND FileNameBox(HWND files) {
    HWND edit = nullptr;
    EnumChildWindows(files, FindFileNameBox, LPARAM(&edit));
    return edit;
}

bool HasFocus(HWND control) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(GetWindowThreadProcessId(control, nullptr), &info) && info.hwndFocus == control;
}

bool IsFileDialog(HWND window) { return FileNameBox(window) != nullptr; }
bool IsMessageBox(HWND window) { return !IsFileDialog(window) && GetDlgItem(window, kMessageText) != nullptr; }

// The windows that `owner` owns, by caption and text, for a failure message.
string Described(HWND owner) {
    string seen;
    for (HWND window : OwnedWindows(owner)) {
        seen += seen.empty() ? "" : ", ";
        seen += "\"" + Caption(window) + "\"";
        if (IsMessageBox(window)) seen += " saying \"" + ItemText(window, kMessageText) + "\"";
    }
    return seen.empty() ? "none" : seen;
}

// Waits for the window that `owner` opens and `is` recognises; once its
// modal loop answers, returns it. None in time: a failure saying what was
// open instead, and 0.
HWND WaitForOwned(HWND owner, bool (*is)(HWND), const char* what) {
    HWND found = nullptr;
    WaitFor(
        [&] {
            for (HWND window : OwnedWindows(owner))
                if (is(window)) found = window;
            return found != nullptr;
        },
        kOwnedWindowTimeoutMs);
    if (!found) {
        ADD_FAILURE() << "no " << what << " came within " << kOwnedWindowTimeoutMs / 1000
                      << " s; open over the editor: " << Described(owner);
        return nullptr;
    }
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(found, WM_NULL, 0, 0, SMTO_NORMAL, 2000, &ignored);
    return found;
}

HWND WaitForMessage(HWND editor) { return WaitForOwned(editor, IsMessageBox, "message box"); }

// Whatever is still open over the editor is reported and cancelled, so the
// editor's own Cancel can end its modal loop.
void CloseLeftOver(HWND editor) {
    for (int round = 0; round < 10; ++round) {
        std::vector<HWND> open = OwnedWindows(editor);
        if (open.empty()) return;
        ADD_FAILURE() << "left open over the editor: " << Described(editor);
        for (HWND window : open) PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
        WaitFor([&] { return OwnedWindows(editor).empty(); }, 5000);
    }
}

class Make : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.Loaded()) << DefaultModulePath();
        // The module runs from a folder of its own.
        UnloadModule(&host.session);
        ASSERT_TRUE(LoadModule(&host.session, folder.module.c_str())) << folder.module;
        host.session.hostWindow = host.window;
        host.Prepare(48, 32, 3);
        host.SetFormulas("255 - r", "g / 2 + ctl(1)", "b ^ ctl(2)", "a");
        host.Record().sliderValue[1] = 100;
        host.Record().sliderValue[2] = 15;
    }
    void TearDown() override { EXPECT_FALSE(host.leftOpen) << "the test left a dialog open"; }

    // Opens the editor and runs act on it; the editor is closed afterwards.
    void Open(const std::function<void(HWND)>& act) {
        host.Start([&](HWND editor) {
            if (!FocusWindow(editor)) ADD_FAILURE() << "the editor did not take the keyboard focus";
            act(editor);
            CloseLeftOver(editor);
            PostMessageA(editor, WM_COMMAND, IDCANCEL, 0);
        });
    }

    // Make pressed: the Build dialog that opens over the editor.
    HWND OpenBuild(HWND editor) {
        if (!Click(editor, kMake)) return nullptr;
        HWND build = NextWindow({host.window, editor});
        if (build) FocusWindow(build);
        return build;
    }

    // The Build dialog filled in by typing and confirmed; then the maker's
    // first message box.
    HWND FillAndAccept(HWND editor, HWND build, const string& name, const string& title, int control) {
        Retype(build, kCategory, "Tone");
        Retype(build, kTitle, title);
        Retype(build, kFileName, name);
        if (control >= 0) Click(build, kControlBox + control, 0.2);
        Click(build, IDOK);
        WaitFor([&] { return !IsWindow(build); });
        return WaitForMessage(editor);
    }

    DialogHost host;
    ModuleFolder folder;
};

// The system family the run was started as (EXPECT_WINDOWS_FAMILY, 95 or nt,
// which the CTest entries set), so that a version override that did not take
// fails the run instead of testing the other family's paths twice.
TEST(SystemFamily, IsTheOneTheRunWasStartedAs) {
    const char* expected = std::getenv("EXPECT_WINDOWS_FAMILY");
    ASSERT_NE(expected, nullptr) << "EXPECT_WINDOWS_FAMILY is not set";
    ASSERT_TRUE(std::string(expected) == "95" || std::string(expected) == "nt") << expected;
    EXPECT_EQ(IsWindows95Family(GetVersion()), std::string(expected) == "95")
        << "GetVersion() gives 0x" << std::hex << GetVersion();
}

TEST_F(Make, BuildDialogBoxesRequiredFieldsAndLimits) {
    struct Seen {
        string caption, category;
        std::pair<int32_t, int32_t> selection;
        int focus = 0;
        bool labelsDisabled = false, boxesClear = false;
    } opened;
    bool mapTakesItsControls = false, controlTakesItsMap = false, otherControlKept = false, uncheckKeepsText = false;
    int focusAfterEmptyName = 0, focusAfterEmptyCategory = 0;
    bool stillOpen = false;
    string longName, longTitle, longCategory;
    bool editorOpenAfterCancel = false;
    HBRUSH editorBrush = nullptr;
    DWORD editorBrushType = 0;
    Open([&](HWND editor) {
        HWND build = OpenBuild(editor);
        if (!build) {
            ADD_FAILURE() << "no Build dialog";
            return;
        }
        opened.caption = Caption(build);
        opened.category = ItemText(build, kCategory);
        opened.selection = Selection(build, kCategory);
        opened.focus = FocusedId(build);
        opened.labelsDisabled = true;
        opened.boxesClear = true;
        for (int k = 0; k < 4; ++k) opened.labelsDisabled &= !Enabled(build, kMapLabel + k);
        for (int k = 0; k < 8; ++k) opened.labelsDisabled &= !Enabled(build, kControlLabel + k);
        for (int k = 0; k < 4; ++k) opened.boxesClear &= !Checked(build, kMapBox + k);
        for (int k = 0; k < 8; ++k) opened.boxesClear &= !Checked(build, kControlBox + k);

        // Map 1 over checked controls 2 and 3 takes them back.
        Click(build, kControlBox + 2, 0.2);
        Click(build, kControlBox + 3, 0.2);
        Click(build, kMapBox + 1, 0.2);
        // Each click reaches the dialog after xdotool has sent it: the state is
        // read once it holds (or its time is up).
        mapTakesItsControls = WaitFor([&] {
            return Checked(build, kMapBox + 1) && !Checked(build, kControlBox + 2) &&
                   !Checked(build, kControlBox + 3) && !Enabled(build, kControlLabel + 2) &&
                   !Enabled(build, kControlLabel + 3) && Enabled(build, kMapLabel + 1);
        });
        Screenshot("build-dialog");
        // Control 3 over map 1 takes the map back; control 2 stays as it is.
        Click(build, kControlBox + 3, 0.2);
        controlTakesItsMap = WaitFor([&] {
            return !Checked(build, kMapBox + 1) && !Enabled(build, kMapLabel + 1) && Checked(build, kControlBox + 3) &&
                   Enabled(build, kControlLabel + 3);
        });
        otherControlKept = !Checked(build, kControlBox + 2) && !Enabled(build, kControlLabel + 2);
        // Unchecking disables the label and keeps what was typed.
        Retype(build, kControlLabel + 3, "Depth");
        Click(build, kControlBox + 3, 0.2);
        uncheckKeepsText = WaitFor([&] {
            return !Enabled(build, kControlLabel + 3) && ItemText(build, kControlLabel + 3) == "Depth";
        });

        // The required fields, in order: file name empty, then category.
        Click(build, IDOK);
        WaitFor([&] { return FocusedId(build) == kFileName; });
        focusAfterEmptyName = FocusedId(build);
        Retype(build, kFileName, "Named");
        Retype(build, kCategory, "");
        Click(build, IDOK);
        WaitFor([&] { return FocusedId(build) == kCategory; });
        focusAfterEmptyCategory = FocusedId(build);
        stillOpen = IsWindow(build) != FALSE;

        // Longer texts cannot be typed.
        Retype(build, kFileName, string(40, 'n'));
        Retype(build, kTitle, string(40, 't'));
        Retype(build, kCategory, string(40, 'c'));
        // Shift+Home after the typing selects the category's whole text once
        // every key before it has reached the dialog.
        PressKeys("shift+Home");
        WaitFor([&] {
            auto selected = Selection(build, kCategory);
            return selected.first == 0 && selected.second > 0 &&
                   size_t(selected.second) == ItemText(build, kCategory).size();
        });
        longName = ItemText(build, kFileName);
        longTitle = ItemText(build, kTitle);
        longCategory = ItemText(build, kCategory);

        Click(build, IDCANCEL);
        WaitFor([&] { return !IsWindow(build); });
        editorOpenAfterCancel = IsWindow(editor) && !IsWindow(build);
        // What the editor paints its texts with once the Build dialog is gone.
        // The answer of its own procedure, before the dialog manager's default.
        auto procedure = reinterpret_cast<DLGPROC>(GetWindowLongPtrA(editor, DWLP_DLGPROC));
        HDC dc = GetDC(editor);
        editorBrush = reinterpret_cast<HBRUSH>(
            procedure(editor, WM_CTLCOLORSTATIC, WPARAM(dc), LPARAM(GetDlgItem(editor, kLabel))));
        editorBrushType = editorBrush ? GetObjectType(editorBrush) : 0;
        ReleaseDC(editor, dc);
    });
    EXPECT_EQ(opened.caption, "Build Filter");
    EXPECT_EQ(opened.category, "Synthetic");
    EXPECT_EQ(opened.selection, std::make_pair(0, 9)) << "the category's whole text is selected";
    EXPECT_EQ(opened.focus, kCategory);
    EXPECT_TRUE(opened.labelsDisabled);
    EXPECT_TRUE(opened.boxesClear);
    EXPECT_TRUE(mapTakesItsControls);
    EXPECT_TRUE(controlTakesItsMap);
    EXPECT_TRUE(otherControlKept);
    EXPECT_TRUE(uncheckKeepsText);
    EXPECT_EQ(focusAfterEmptyName, kFileName);
    EXPECT_EQ(focusAfterEmptyCategory, kCategory);
    EXPECT_TRUE(stillOpen);
    bool oldFamily = IsWindows95Family(GetVersion());
    EXPECT_EQ(longName, string(oldFamily ? 8 : 32, 'n'));
    EXPECT_EQ(longTitle, string(31, 't'));
    EXPECT_EQ(longCategory, string(32, 'c'));
    EXPECT_TRUE(editorOpenAfterCancel);
    // On the Windows 95 look (from version 4) the editor paints its texts
    // with the dialog brush: after the nested dialog it still has a live one.
    // Elsewhere it leaves them to the system.
    bool newLook = oldFamily && (GetVersion() & 0xFF) >= 4;
    if (newLook) {
        EXPECT_NE(editorBrush, nullptr);
        EXPECT_EQ(editorBrushType, DWORD(OBJ_BRUSH));
    } else {
        EXPECT_EQ(editorBrush, nullptr);
    }
    std::vector<string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder.path + "*.qfl").c_str(), &found);
    do names.push_back(found.cFileName);
    while (FindNextFileA(search, &found));
    FindClose(search);
    EXPECT_EQ(names, std::vector<string>{"Corvella.qfl"}) << "a cancelled Build makes nothing";
}

// The made module's record, found as the maker finds it.
bool MadeRecord(const Bytes& file, ParmRecord* record, string* name) {
    FilterPlaces places;
    if (FindFilterPlaces(file.data(), file.size(), &places) != PatchDone) return false;
    std::memcpy(record, file.data() + places.record, sizeof *record);
    const uint8_t* area = file.data() + places.name + kTextAreaOffset;
    *name = string(reinterpret_cast<const char*>(area + 1), area[0]);
    return true;
}

// Runs the host's make command on the same module; its exit code.
int CommandLineMake(const string& arguments) {
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, sizeof exe);
    string folder(exe, std::strrchr(exe, '\\') + 1);
    string line = "\"" + folder + "qfhost.exe\" make " + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = DWORD(-1);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return int(code);
}

TEST_F(Make, MakesTheFilterAndAsksBeforeReplacingIt) {
    Shown created, askedNo, askedYes, replaced;
    bool nothingAfterNo = false;
    Bytes afterNo;
    const string made = folder.path + "Same.qfl";
    Bytes first;
    Open([&](HWND editor) {
        HWND build = OpenBuild(editor);
        HWND box = build ? FillAndAccept(editor, build, "Same", "Made", 5) : nullptr;
        if (!box) {
            ADD_FAILURE() << "no message after the Build dialog";
            return;
        }
        Screenshot("filter-made");
        created = AnswerMessage(box, IDOK);
        first = ReadBytes(made);

        build = OpenBuild(editor);
        box = build ? FillAndAccept(editor, build, "Same", "Other", -1) : nullptr;
        if (!box) return;
        askedNo = AnswerMessage(box, IDNO);
        nothingAfterNo = NextWindow({host.window, editor}, 1000) == nullptr;
        afterNo = ReadBytes(made);

        build = OpenBuild(editor);
        box = build ? FillAndAccept(editor, build, "Same", "Other", -1) : nullptr;
        if (!box) return;
        askedYes = AnswerMessage(box, IDYES);
        box = WaitForMessage(editor);
        if (box) replaced = AnswerMessage(box, IDOK);
    });
    EXPECT_EQ(created.text, "The new filter 'Same.qfl' was successfully created.");
    EXPECT_EQ(created.caption, "Corvella") << "captioned with the working filter's title";
    EXPECT_EQ(askedNo.text, "The file 'Same.qfl' already exists. Do you want to overwrite it?");
    EXPECT_TRUE(nothingAfterNo);
    EXPECT_EQ(afterNo, first) << "No leaves the file as it was";
    EXPECT_EQ(askedYes.text, askedNo.text);
    EXPECT_EQ(replaced.text, created.text);

    static ParmRecord record;
    string name;
    ASSERT_TRUE(MadeRecord(first, &record, &name));
    EXPECT_EQ(name, "Made...");
    EXPECT_STREQ(record.title, "Made");
    EXPECT_STREQ(record.category, "Tone");
    EXPECT_STREQ(record.copyright, "Copyright (c) 2026 the Corvella project\r\nAll rights reserved.");
    EXPECT_STREQ(record.author, "Anonymous");
    EXPECT_EQ(record.isStandalone, 1);
    EXPECT_EQ(record.hasDialog, 1);
    for (int j = 0; j < 8; ++j) EXPECT_EQ(record.controlEnabled[j], j == 5 ? 1 : 0) << j;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(record.mapEnabled[i], 0) << i;
    EXPECT_STREQ(record.controlLabel[5], "Control 5:");
    EXPECT_STREQ(record.mapLabel[2], "Map 2:");
    EXPECT_STREQ(record.formula[1], "g / 2 + ctl(1)");
    EXPECT_EQ(record.sliderValue[1], 100);
    EXPECT_EQ(std::memcmp(record.sliderValue, host.Record().sliderValue, sizeof record.sliderValue), 0);
    EXPECT_EQ(std::memcmp(record.formula, host.Record().formula, sizeof record.formula), 0)
        << "the working record's formulas, byte for byte";

    // The command line's make with the same inputs writes the same bytes.
    string cliFolder = folder.path + "cli";
    CreateDirectoryA(cliFolder.c_str(), nullptr);
    int code = CommandLineMake("Same --title Made --category Tone --control \"5=Control 5:\" "
                               "-r \"255 - r\" -g \"g / 2 + ctl(1)\" -b \"b ^ ctl(2)\" -a a --ctl 1=100 --ctl 2=15 "
                               "--module \"" + folder.module + "\" --dir \"" + cliFolder + "\"");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadBytes(cliFolder + "\\Same.qfl"), first) << "the dialog's Make and the command line's make agree";
    DeleteFileA((cliFolder + "\\Same.qfl").c_str());
    RemoveDirectoryA(cliFolder.c_str());

    Bytes last = ReadBytes(made);
    ASSERT_TRUE(MadeRecord(last, &record, &name));
    EXPECT_EQ(name, "Other") << "Yes replaced the filter; with nothing offered no \"...\"";
    EXPECT_EQ(record.hasDialog, 0);
}

TEST_F(Make, FailuresAreReportedAndLeaveNothing) {
    Shown cannotCreate, cannotWrite;
    Open([&](HWND editor) {
        HWND build = OpenBuild(editor);
        HWND box = build ? FillAndAccept(editor, build, "bad?name", "T", -1) : nullptr;
        if (!box) return;
        cannotCreate = AnswerMessage(box, IDOK);

        // The module's file on disk loses its name property: the copy cannot
        // be patched. (The loaded module keeps the file it was mapped from.)
        Bytes bytes = ReadBytes(folder.module);
        FilterPlaces places;
        if (FindFilterPlaces(bytes.data(), bytes.size(), &places) != PatchDone) return;
        bytes[places.name - 4] ^= 0xFF;
        string broken = folder.path + "broken.tmp";
        std::ofstream(broken, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      std::streamsize(bytes.size()));
        // A loaded module's file cannot be replaced, but it can be renamed.
        MoveFileA(folder.module.c_str(), (folder.path + "loaded.old").c_str());
        MoveFileA(broken.c_str(), folder.module.c_str());
        build = OpenBuild(editor);
        box = build ? FillAndAccept(editor, build, "Broken", "T", -1) : nullptr;
        if (!box) return;
        cannotWrite = AnswerMessage(box, IDOK);
    });
    bool oldFamily = IsWindows95Family(GetVersion());
    string create = "An error occured while attempting to create the file 'bad?name.qfl' in the plug-in directory.";
    if (oldFamily) create += "\nIf you are using SHARE with Windows 3.1, refer to the ReadMe file for more information.";
    EXPECT_EQ(cannotCreate.text, create);
    EXPECT_EQ(cannotWrite.text,
              "An error occured while attempting to write to the file 'Broken.qfl' in the plug-in directory.");
    std::vector<string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder.path + "*").c_str(), &found);
    do
        if (found.cFileName[0] != '.') names.push_back(found.cFileName);
    while (FindNextFileA(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<string>{"Corvella.qfl", "loaded.old"})) << "no partial or temporary file is left";
}

// Load or Save pressed, a path typed into the file dialog and confirmed;
// false, with a failure, when the dialog never came or did not close.
bool ChooseFile(HWND editor, int button, const string& path, string* folderShown) {
    Click(editor, button);
    HWND files = WaitForOwned(editor, IsFileDialog, "file dialog");
    if (!files) return false;
    FocusWindow(files);
    if (folderShown) {
        char path[MAX_PATH] = {};
        SendMessageA(files, kGetFolderPath, sizeof path, LPARAM(path));
        *folderShown = path;
    }
    // Typed once the click has given the name box the focus.
    HWND name = FileNameBox(files);
    if (!ClickAt(PointIn(name, 0.9)) || !WaitFor([&] { return HasFocus(name); }) ||
        !PressKeys("End shift+Home Delete") || !TypeText(path)) {
        ADD_FAILURE() << "the file dialog's name box did not take the typed " << path;
        return false;
    }
    PressKeys("Return");
    if (WaitFor([&] { return !IsWindow(files); }, kOwnedWindowTimeoutMs)) return true;
    ADD_FAILURE() << "the file dialog stayed open after " << path << " and Return; its name box holds \""
                  << Caption(FileNameBox(files)) << "\"; open over the editor: " << Described(editor);
    return false;
}

TEST_F(Make, SaveAndLoadThroughTheFileDialogs) {
    const string saved = folder.path + "saved.ksf";
    const string cut = folder.path + "cut.ksf";
    const string good = folder.path + "good.ksf";
    string folderShown, afterCut[4], afterGood[4], labels[8];
    Shown cutMessage, missingMessage;
    bool cutsKeptRecord = true;
    Open([&](HWND editor) {
        if (!ChooseFile(editor, kSave, saved, &folderShown)) return;
        WaitFor([&] { return Exists(saved); });

        // Files cut short in the header, the sliders and formula A: message
        // 2003, and the dialog and the working record as they were.
        Bytes whole = ReadBytes(saved);
        for (size_t length : {size_t(5), size_t(20), whole.size() - 3}) {
            std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(whole.data()),
                                                       std::streamsize(length));
            if (!ChooseFile(editor, kLoad, cut, nullptr)) return;
            HWND box = WaitForMessage(editor);
            if (!box) return;
            cutMessage = AnswerMessage(box, IDOK);
            for (int i = 0; i < 4; ++i) afterCut[i] = ItemText(editor, kEdit + i);
            bool same = cutMessage.text.find("correct format") != string::npos;
            for (int i = 0; i < 4; ++i) same = same && afterCut[i] == host.Record().formula[i];
            same = same && host.Record().sliderValue[1] == 100 && host.Record().sliderValue[2] == 15 &&
                   std::strcmp(host.Record().formula[0], "255 - r") == 0;
            if (!same) cutsKeptRecord = false;
        }

        std::ofstream(good, std::ios::binary) << "%RGB-1.0\r7\r6\r5\r4\r3\r2\r1\r0\rr +\r 1\r\rg\r\rb\r\r\r";
        if (!ChooseFile(editor, kLoad, good, nullptr)) return;
        WaitFor([&] { return ItemText(editor, kEdit) == "r + 1"; });
        for (int i = 0; i < 4; ++i) afterGood[i] = ItemText(editor, kEdit + i);
        for (int k = 0; k < 8; ++k) labels[k] = ItemText(editor, kLabel + k);

        if (!ChooseFile(editor, kLoad, folder.path + "missing.ksf", nullptr)) return;
        HWND box = WaitForMessage(editor);
        if (box) missingMessage = AnswerMessage(box, IDOK);
    });
    EXPECT_NE(folderShown.find("make-dialog-"), string::npos) << folderShown << ": the module's folder";
    static ParmRecord expected, loaded;
    std::memcpy(&expected, &host.Record(), sizeof expected);
    ASSERT_EQ(LoadSettingsFile(saved.c_str(), &loaded), 0);

    EXPECT_EQ(cutMessage.text, "An error occured while attempting to read from the settings file. This file may not "
                               "have the correct format.");
    EXPECT_TRUE(cutsKeptRecord) << "a file cut short leaves the record as the dialog showed it";
    EXPECT_EQ(afterCut[0], "255 - r");
    EXPECT_EQ(afterCut[3], "a");
    EXPECT_EQ(afterGood[0], "r + 1");
    EXPECT_EQ(afterGood[1], "g");
    EXPECT_EQ(afterGood[3], "");
    EXPECT_EQ(labels[0], "7");
    EXPECT_EQ(labels[7], "0");
    EXPECT_STREQ(host.Record().formula[0], "r + 1") << "the working record holds what was loaded";
    EXPECT_EQ(host.Record().sliderValue[0], 7);
    EXPECT_EQ(missingMessage.text, "An error occured while attempting to open the settings file.");
    // What Save wrote is what the editor held then.
    EXPECT_STREQ(loaded.formula[0], "255 - r");
    EXPECT_STREQ(loaded.formula[1], "g / 2 + ctl(1)");
    EXPECT_EQ(loaded.sliderValue[1], 100);
    EXPECT_EQ(loaded.sliderValue[2], 15);
}

// A made filter loaded as a host loads it: its own dialog with the offered
// slider and its label, or none; then the run with its formulas.
TEST(MadeFilter, ShowsItsDialogAsItsRecordSays) {
    ModuleFolder folder;
    struct Case {
        const char* name;
        const char* offer;
        bool dialog;
    };
    const Case cases[] = {{"Offered", "--control \"1=Brightness\"", true}, {"Plain", "", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(CommandLineMake(string(c.name) + " --title " + c.name + " --category Tests " + c.offer +
                                  " -r \"255 - r\" -g \"g / 2 + ctl(1)\" -b b -a a --ctl 1=100 --module \"" +
                                  folder.module + "\" --dir \"" + folder.path.substr(0, folder.path.size() - 1) + "\""),
                  0);
        DialogHost host;
        ASSERT_TRUE(host.Loaded());
        UnloadModule(&host.session);
        ASSERT_TRUE(LoadModule(&host.session, (folder.path + c.name + ".qfl").c_str()));
        host.session.hostWindow = host.window;
        host.Prepare(24, 16, 3);
        HostImage input = host.session.image;
        string caption, label, value;
        bool otherHidden = false;
        int16_t started = host.Start([&](HWND dialog) {
            caption = Caption(dialog);
            label = ItemText(dialog, 1054 + 1);
            value = ItemText(dialog, kLabel + 1);
            otherHidden = !ItemVisible(dialog, 1007) && ItemVisible(dialog, 1008);
            FocusWindow(dialog);
            PressKeys("Return");
        });
        EXPECT_EQ(started, 0);
        EXPECT_EQ(host.dialogOpened, c.dialog);
        if (c.dialog) {
            EXPECT_EQ(caption, "Offered");
            EXPECT_EQ(label, "Brightness");
            EXPECT_EQ(value, "100");
            EXPECT_TRUE(otherHidden) << "only the offered slider is shown";
        }
        ASSERT_EQ(CallSelector(&host.session, SelContinue), 0);
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 24; ++x) {
                ASSERT_EQ(ImageByte(host.session.image, x, y, 0), 255 - ImageByte(input, x, y, 0));
                ASSERT_EQ(ImageByte(host.session.image, x, y, 1), std::min(255, ImageByte(input, x, y, 1) / 2 + 100));
            }
        UnloadModule(&host.session);
    }
}

}  // namespace
