// Settings files and made filters on real files: saving over earlier files,
// failures that must leave them as they were, and the filter maker's copy
// of the built module, loaded and run as a host runs it.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "records/filter_state.h"
#include "files/filter_maker.h"
#include "files/replace_file.h"
#include "files/settings_file.h"
#include "resources/resource_ids.h"
#include "tests/module/module_driver.h"
#include "tests/support/held_file.h"

namespace {

using std::string;
using Bytes = std::vector<uint8_t>;

Bytes ReadBytes(const string& path) {
    // Binary mode keeps CR, LF and zero bytes as they are. A file that cannot be opened yields an
    // empty result.
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const string& path, const string& bytes) {
    // Opening truncates an earlier file. The stream closes when the function returns, so the bytes
    // are on file before the next step of a test.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A fresh folder under the temporary folder, removed with what is in it.
struct Folder {
    string path;  // with its trailing backslash
    Folder() {
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        // The process id keeps test processes that run side by side apart. A name that is already
        // taken makes CreateDirectoryA fail, and the next number is tried.
        for (int i = 0;; ++i) {
            path = string(temp) + "files-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(i);
            if (CreateDirectoryA(path.c_str(), nullptr)) break;
        }
        path += "\\";
    }
    ~Folder() {
        for (const string& name : Names()) {
            // DeleteFileA refuses a read-only file, and one file left would keep the folder from
            // being removed. Subfolders are not handled here, so a test that makes one removes it
            // itself.
            SetFileAttributesA((path + name).c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileA((path + name).c_str());
        }
        RemoveDirectoryA(path.c_str());
    }
    std::vector<string> Names() const {
        // The names come in the order the file system reports them, which is why tests that expect
        // several sort them first.
        std::vector<string> names;
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((path + "*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return names;
        do {
            string name = found.cFileName;
            if (name != "." && name != "..") names.push_back(name);
        } while (FindNextFileA(search, &found));
        FindClose(search);
        return names;
    }
};

ParmRecord& SampleRecord() {
    // All calls share this one record and fill it anew with the same values, so a reference from
    // an earlier call stays valid and sees no difference.
    static ParmRecord record;
    std::memset(&record, 0, sizeof record);
    record.recordSize = kParmRecordSize;
    const int32_t sliders[8] = {1, 2, 3, 250, 0, 9, 8, 7};
    std::memcpy(record.sliderValue, sliders, sizeof sliders);
    std::strcpy(record.formula[0], "255 - r");
    // The line break inside this formula checks that a formula of several lines survives saving
    // and loading.
    std::strcpy(record.formula[1], "g / 2\r\n+ ctl(3) - ctl(3)");
    std::strcpy(record.formula[2], "b");
    std::strcpy(record.formula[3], "a");
    return record;
}

TEST(SettingsFile, SavedAndLoadedBack) {
    Folder folder;
    string path = folder.path + "one.ksf";
    const ParmRecord& saved = SampleRecord();
    ASSERT_EQ(SaveSettingsFile(path.c_str(), saved), 0);
    Bytes bytes = ReadBytes(path);
    // The 11 characters are the 8 of the signature, its CR, the first slider's 1 and another CR:
    // lines end in CR alone.
    EXPECT_EQ(string(bytes.begin(), bytes.begin() + 11), "%RGB-1.0\r1\r");
    static ParmRecord loaded;
    // Cleared first, so the values compared below can have come from nowhere but the file.
    std::memset(&loaded, 0, sizeof loaded);
    ASSERT_EQ(LoadSettingsFile(path.c_str(), &loaded), 0);
    EXPECT_EQ(std::memcmp(loaded.sliderValue, saved.sliderValue, sizeof saved.sliderValue), 0);
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(loaded.formula[i], saved.formula[i]);
    EXPECT_EQ(folder.Names(), std::vector<string>{"one.ksf"}) << "no temporary file is left";
}

TEST(SettingsFile, SavingReplacesAnEarlierFileWhole) {
    Folder folder;
    string path = folder.path + "old.ksf";
    // Much longer than any settings saved here: if the old tail stayed behind, the size checked
    // below would be near 50000 instead of under 200.
    WriteBytes(path, string(50000, 'o'));
    ASSERT_EQ(SaveSettingsFile(path.c_str(), SampleRecord()), 0);
    static ParmRecord loaded;
    ASSERT_EQ(LoadSettingsFile(path.c_str(), &loaded), 0);
    EXPECT_LT(ReadBytes(path).size(), 200u);
}

// An earlier file is rewritten where it is, not replaced by another: a
// second name of it (a hard link) reads the new settings, and it keeps its
// identity, so its permissions stay and a link to it stays a link.
TEST(SettingsFile, SavingKeepsTheEarlierFileItself) {
    Folder folder;
    string path = folder.path + "kept.ksf";
    string other = folder.path + "other name.ksf";
    WriteBytes(path, string(500, 'o'));
    // Both names now lead to one file. Had saving put a new file under the first name, the second
    // would still read 500 times 'o'.
    ASSERT_TRUE(CreateHardLinkA(other.c_str(), path.c_str(), nullptr));
    ASSERT_EQ(SaveSettingsFile(path.c_str(), SampleRecord()), 0);
    EXPECT_TRUE(IsSameFile(path.c_str(), other.c_str()));
    EXPECT_EQ(ReadBytes(other), ReadBytes(path));
    static ParmRecord loaded;
    ASSERT_EQ(LoadSettingsFile(other.c_str(), &loaded), 0);
    EXPECT_STREQ(loaded.formula[0], SampleRecord().formula[0]);
    std::vector<string> names = folder.Names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<string>{"kept.ksf", "other name.ksf"})) << "no temporary file is left";
}

TEST(SettingsFile, FailuresLeaveEarlierFilesAsTheyWere) {
    Folder folder;
    string readOnly = folder.path + "kept.ksf";
    WriteBytes(readOnly, "%RGB-1.0\rearlier contents\r");
    // Besides the read-only file, the test tries a path through a missing folder and a path that
    // is itself a folder; all three must give the same open error.
    ASSERT_TRUE(SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(SaveSettingsFile(readOnly.c_str(), SampleRecord()), IDS_SETTINGS_OPEN_FAILED);
    EXPECT_EQ(ReadBytes(readOnly), Bytes({'%', 'R', 'G', 'B', '-', '1', '.', '0', '\r', 'e', 'a', 'r', 'l', 'i', 'e',
                                          'r', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't', 's', '\r'}));
    string missingFolder = folder.path + "no such folder\\x.ksf";
    EXPECT_EQ(SaveSettingsFile(missingFolder.c_str(), SampleRecord()), IDS_SETTINGS_OPEN_FAILED);
    string aFolder = folder.path + "sub";
    ASSERT_TRUE(CreateDirectoryA(aFolder.c_str(), nullptr));
    EXPECT_EQ(SaveSettingsFile(aFolder.c_str(), SampleRecord()), IDS_SETTINGS_OPEN_FAILED);
    // Removed by hand, since Folder deletes plain files only and the listing below expects just
    // the settings file.
    RemoveDirectoryA(aFolder.c_str());
    EXPECT_EQ(folder.Names(), std::vector<string>{"kept.ksf"}) << "no temporary file is left";
}

TEST(SettingsFile, LoadFailures) {
    Folder folder;
    static ParmRecord record;
    EXPECT_EQ(LoadSettingsFile((folder.path + "missing.ksf").c_str(), &record), IDS_SETTINGS_OPEN_FAILED);
    // The folder's own path stands for something that exists but cannot be opened as a file.
    EXPECT_EQ(LoadSettingsFile(folder.path.c_str(), &record), IDS_SETTINGS_OPEN_FAILED);
    string cut = folder.path + "cut.ksf";
    // Each formula is followed by an empty line, and here the one after the last formula is
    // missing. The content ends too early, which must be a read error and not a shorter record.
    WriteBytes(cut, "%RGB-1.0\r1\r2\r3\r4\r5\r6\r7\r8\rr\r\rg\r\rb\r\ra\r");
    EXPECT_EQ(LoadSettingsFile(cut.c_str(), &record), IDS_SETTINGS_READ_FAILED);
    string crlf = folder.path + "crlf.ksf";
    // This content is complete, down to the last empty line, but its lines end in CR LF. The
    // reader takes CR alone, so it must refuse the file.
    WriteBytes(crlf, "%RGB-1.0\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\nr\r\n\r\ng\r\n\r\nb\r\n\r\na\r\n\r\n");
    EXPECT_EQ(LoadSettingsFile(crlf.c_str(), &record), IDS_SETTINGS_READ_FAILED);
}

// ---------------------------------------------------------------- a busy target

// An earlier file another program holds open: the new bytes take its place
// once it is let go, as a new file (a second name of the earlier one keeps
// the old bytes); one held past the wait of about five seconds is as it was.
// Nothing is left beside it either way.
TEST(BusyTarget, AnEarlierFileAnotherProgramHolds) {
    struct Case {
        const char* what;
        ReplaceMode mode;
        // In milliseconds: 300 ends well within the wait, INFINITE outlasts it. The second case
        // therefore sits through the whole wait, about five seconds.
        DWORD heldFor;
        ReplaceStatus expected;
    };
    const Case cases[] = {
        {"a filter over one a host reads for a moment", ReplaceByNewFile, 300, Replaced},
        {"settings over a file held past the wait", ReplaceInPlace, INFINITE, ReplaceCannotMove},
    };
    const string bytes = "the new bytes";
    for (const Case& c : cases) {
        Folder folder;
        string path = folder.path + "target";
        string other = folder.path + "second name";
        WriteBytes(path, "earlier");
        ASSERT_TRUE(CreateHardLinkA(other.c_str(), path.c_str(), nullptr)) << c.what;
        {
            // Sharing for reading alone keeps others from writing, renaming or deleting the file
            // while it is held. The block ends the holder's life before the results are read and
            // the folder is cleared away.
            HeldFile held(path.c_str(), FILE_SHARE_READ, c.heldFor);
            ASSERT_TRUE(held.Held()) << c.what;
            EXPECT_EQ(WriteFileAtomically(path.c_str(), bytes.data(), bytes.size(), c.mode), c.expected) << c.what;
        }
        Bytes written = ReadBytes(path);
        EXPECT_EQ(string(written.begin(), written.end()), c.expected == Replaced ? bytes : "earlier") << c.what;
        Bytes kept = ReadBytes(other);
        // The second name must read the old bytes in both cases, for different reasons: after a
        // replacement the target name belongs to a new file, and after a failure nothing was
        // written.
        EXPECT_EQ(string(kept.begin(), kept.end()), "earlier") << c.what;
        std::vector<string> names = folder.Names();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<string>{"second name", "target"})) << c.what << ": no temporary file is left";
    }
}

// ---------------------------------------------------------------- the maker

uint32_t U32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

// The built module's bytes and the places the maker patches.
struct ModuleBytes {
    // The members are initialised in the order they are declared, and each uses the ones above it:
    // path, then bytes, then places and found. Changing the order would search an empty buffer.
    // The places are offsets into bytes.
    string path = DefaultModulePath();
    Bytes bytes = ReadBytes(path);
    FilterPlaces places{};
    bool found = FindFilterPlaces(bytes.data(), bytes.size(), &places) == PatchDone;
};

ParmRecord& BuildRecord(const char* title, const char* category, bool withDialog) {
    // Starts from the record inside the built module, so fields not set below keep the module's
    // own values. The offset is meaningful just when the places were found.
    ModuleBytes module;
    // One record serves all calls: a later call overwrites what an earlier reference shows. The
    // strings are copied in, so temporaries may be passed for title and category.
    static ParmRecord record;
    std::memcpy(&record, module.bytes.data() + module.places.record, sizeof record);
    std::strcpy(record.title, title);
    std::strcpy(record.category, category);
    record.isStandalone = 1;
    // With a dialog, one control is switched on as well, so the dialog flag does not stand alone
    // in the record.
    record.controlEnabled[5] = withDialog;
    record.hasDialog = withDialog;
    return record;
}

// Joins the two halves into one count of 100-nanosecond units, so that times can be compared and
// added to.
uint64_t Ticks(const FILETIME& t) { return uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime; }

TEST(FilterMaker, WritesTitleCategoryAndRecordIntoTheCopy) {
    ModuleBytes module;
    ASSERT_TRUE(module.found);
    struct Case {
        const char* title;
        const char* category;
        bool withDialog;
        string name;  // as the name property holds it
    };
    // A filter with a dialog gets three dots after its title in the name property, but not in the
    // record. The last case takes title and category to their full 31 and 32 characters, where the
    // name grows to 34.
    const Case cases[] = {
        {"Ripple", "Distort", false, "Ripple"},
        {"Ripple", "Distort", true, "Ripple..."},
        {"A title of exactly 31 letters..", "A category of exactly 32 letters", true, "A title of exactly 31 letters....."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Folder folder;
        string target = folder.path + "made.qfl";
        const ParmRecord& record = BuildRecord(c.title, c.category, c.withDialog);
        ASSERT_EQ(WriteFilterModule(module.path.c_str(), target.c_str(), record, nullptr), MakeDone);
        Bytes made = ReadBytes(target);
        // The maker patches in place, so the copy must be as long as the module whatever the
        // lengths of the strings.
        ASSERT_EQ(made.size(), module.bytes.size());
        const size_t k = module.places.name, cat = module.places.category, r = module.places.record;
        // The text is stored with its length in front and a zero behind: "Ripple..." puts 9 at
        // offset 12, the letters at 13 to 21 and the zero at 22.
        EXPECT_EQ(made[k + 12], c.name.size());
        EXPECT_EQ(string(made.begin() + k + 13, made.begin() + k + 13 + c.name.size()), c.name);
        EXPECT_EQ(made[k + 13 + c.name.size()], 0);
        EXPECT_EQ(made[cat + 12], std::strlen(c.category));
        EXPECT_STREQ(reinterpret_cast<const char*>(&made[cat + 13]), c.category);
        EXPECT_EQ(std::memcmp(&made[r], &record, sizeof record), 0) << "the made record is the copy byte for byte";
        // Every other byte is the module's.
        for (size_t i = 0; i < made.size(); ++i) {
            // The name and category areas are 36 bytes each, offsets 12 to 47. They are left out
            // whole, as the bytes behind a short text may change too.
            bool patched = (i >= k + 12 && i < k + 48) || (i >= cat + 12 && i < cat + 48) ||
                           (i >= r && i < r + sizeof record);
            if (!patched) {
                ASSERT_EQ(made[i], module.bytes[i]) << "byte " << i;
            }
        }
        // The host reads the patched resources.
        HMODULE data = LoadLibraryExA(target.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(data, nullptr);
        HRSRC info = FindResourceA(data, MAKEINTRESOURCEA(16), "PARM");
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(std::memcmp(LockResource(LoadResource(data, info)), &record, sizeof record), 0);
        // Released before the folder goes, because Windows does not delete a file that is still
        // mapped.
        FreeLibrary(data);
    }
}

TEST(FilterMaker, ThirtyOneCharactersWithTheDotsFillTheNameArea) {
    ModuleBytes module;
    Folder folder;
    string target = folder.path + "full.qfl";
    const ParmRecord& record = BuildRecord(string(31, 'T').c_str(), string(32, 'C').c_str(), true);
    ASSERT_EQ(WriteFilterModule(module.path.c_str(), target.c_str(), record, nullptr), MakeDone);
    Bytes made = ReadBytes(target);
    const size_t k = module.places.name, c = module.places.category;
    // 31 letters and three dots make 34. With the length byte in front and the zero behind, that
    // fills all 36 bytes, so one more would run into the next property.
    EXPECT_EQ(made[k + 12], 34);
    EXPECT_EQ(made[k + 12 + 35], 0) << "the zero byte is the area's 36th";
    // The category property starts with its vendor code four bytes before its key, directly behind
    // the name area, so an overrun of the name would show here first.
    EXPECT_EQ(U32(&made[c - 4]), kVendorCode) << "the catg property that follows is intact";
    EXPECT_EQ(U32(&made[c]), kCategoryKey);
    EXPECT_EQ(U32(&made[c + 4]), 0u);
    EXPECT_EQ(U32(&made[c + 8]), 36u) << "its data length";
    // Offset 45 is 12 for the property's head, 1 for the length byte and 32 for the letters: the
    // first byte after the text.
    EXPECT_EQ(made[c + 45], 0) << "a 32-character category ends where the record search starts";
}

TEST(FilterMaker, TargetNamesFromTheTypedName) {
    struct Case {
        const char* typed;
        const char* shown;
    };
    // Folders in the typed name are dropped, with either slash, and so is a drive. What follows
    // the dot gives way to .qfl: "my.filter" becomes "my.qfl", and a name without a dot just gets
    // the ending.
    const Case cases[] = {{"Swirl", "Swirl.qfl"}, {"my.filter", "my.qfl"}, {"sub\\Ripple", "Ripple.qfl"},
                          {"c:\\x\\y.z", "y.qfl"},  {"a/b", "b.qfl"}};
    for (const Case& c : cases) {
        char target[kMakerPathSize], shown[kMakerPathSize];
        FilterFilePaths("Z:\\plug-ins\\", c.typed, target, shown);
        EXPECT_STREQ(shown, c.shown) << c.typed;
        EXPECT_EQ(string(target), string("Z:\\plug-ins\\") + c.shown) << c.typed;
    }
    char folder[kMakerPathSize];
    // The trailing backslash is kept, so a file name can be appended to the result directly.
    FolderOfPath("C:\\dir\\sub\\Corvella.qfl", folder);
    EXPECT_STREQ(folder, "C:\\dir\\sub\\");
}

TEST(FilterMaker, StampsTheMomentOfMaking) {
    ModuleBytes module;
    Folder folder;
    string target = folder.path + "stamped.qfl";
    Sleep(50);
    FILETIME before, after;
    GetSystemTimeAsFileTime(&before);
    ASSERT_EQ(WriteFilterModule(module.path.c_str(), target.c_str(), BuildRecord("T", "C", false), nullptr), MakeDone);
    GetSystemTimeAsFileTime(&after);
    WIN32_FILE_ATTRIBUTE_DATA made, source;
    ASSERT_TRUE(GetFileAttributesExA(target.c_str(), GetFileExInfoStandard, &made));
    ASSERT_TRUE(GetFileAttributesExA(module.path.c_str(), GetFileExInfoStandard, &source));
    // File systems keep times to a second or two at worst.
    const uint64_t slack = 20000000;
    for (const FILETIME* t : {&made.ftCreationTime, &made.ftLastAccessTime, &made.ftLastWriteTime}) {
        EXPECT_GE(Ticks(*t) + slack, Ticks(before));
        EXPECT_LE(Ticks(*t), Ticks(after) + slack);
    }
    // A plain CopyFile passes on the source's write time; this would catch a copy that was never
    // stamped.
    EXPECT_NE(Ticks(made.ftLastWriteTime), Ticks(source.ftLastWriteTime));
}

TEST(FilterMaker, FailuresLeaveNothingNewAndEarlierFilesAsTheyWere) {
    ModuleBytes module;
    const ParmRecord& record = BuildRecord("T", "C", false);
    Folder folder;

    // The copy cannot be made: a folder that does not exist, a read-only
    // file, a folder of the name, the module's own file.
    string nowhere = folder.path + "no such folder\\x.qfl";
    EXPECT_EQ(WriteFilterModule(module.path.c_str(), nowhere.c_str(), record, nullptr), MakeCannotCreate);
    string readOnly = folder.path + "kept.qfl";
    WriteBytes(readOnly, "an earlier filter");
    SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(WriteFilterModule(module.path.c_str(), readOnly.c_str(), record, nullptr), MakeCannotCreate);
    Bytes kept = ReadBytes(readOnly);
    EXPECT_EQ(string(kept.begin(), kept.end()), "an earlier filter");
    CreateDirectoryA((folder.path + "dir.qfl").c_str(), nullptr);
    EXPECT_EQ(WriteFilterModule(module.path.c_str(), (folder.path + "dir.qfl").c_str(), record, nullptr),
              MakeCannotCreate);
    RemoveDirectoryA((folder.path + "dir.qfl").c_str());
    // Source and target are the same path here. The maker must refuse, and the bytes read back
    // afterwards must equal those read at the start.
    EXPECT_EQ(WriteFilterModule(module.path.c_str(), module.path.c_str(), record, nullptr), MakeCannotCreate);
    EXPECT_EQ(ReadBytes(module.path), module.bytes) << "the module's own file is never replaced";
    string missing = folder.path + "missing.qfl";
    // Here the source is missing. The result is the same code as for a bad target, and the listing
    // at the end shows that no y.qfl was made.
    EXPECT_EQ(WriteFilterModule(missing.c_str(), (folder.path + "y.qfl").c_str(), record, nullptr), MakeCannotCreate);

    // A module whose tags are missing: nothing is written, an earlier file stays.
    struct Broken {
        const char* what;
        size_t at;
        PatchStatus status;
    };
    // Each entry names one byte to spoil: the first of the vendor code before the name, of the
    // category key, and of the record. The search must then fail at just that tag and report its
    // own status.
    const Broken broken[] = {{"no vendor code before name", module.places.name - 4, PatchNoName},
                             {"no catg key", module.places.category, PatchNoCategory},
                             {"no record size", module.places.record, PatchNoRecord}};
    string earlier = folder.path + "earlier.qfl";
    WriteBytes(earlier, "an earlier filter");
    for (const Broken& b : broken) {
        Bytes bytes = module.bytes;
        // Flipping all bits is sure to change the byte, whatever it held.
        bytes[b.at] ^= 0xFF;
        string source = folder.path + "broken.dll";
        WriteBytes(source, string(bytes.begin(), bytes.end()));
        PatchStatus status;
        EXPECT_EQ(WriteFilterModule(source.c_str(), earlier.c_str(), record, &status), MakeCannotWrite) << b.what;
        EXPECT_EQ(status, b.status) << b.what;
        Bytes after = ReadBytes(earlier);
        EXPECT_EQ(string(after.begin(), after.end()), "an earlier filter") << b.what;
        // Deleted in each round, so that the listing below holds just the two earlier filters.
        DeleteFileA(source.c_str());
    }
    std::vector<string> names = folder.Names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<string>{"earlier.qfl", "kept.qfl"})) << "no partial or temporary file is left";
}

TEST(FilterMaker, AnEarlierFilterIsReplacedWhole) {
    ModuleBytes module;
    Folder folder;
    string target = folder.path + "again.qfl";
    // Twice the module's length, so an old tail left behind would show in the size.
    WriteBytes(target, string(module.bytes.size() * 2, 'x'));
    ASSERT_EQ(WriteFilterModule(module.path.c_str(), target.c_str(), BuildRecord("T", "C", false), nullptr), MakeDone);
    EXPECT_EQ(ReadBytes(target).size(), module.bytes.size());
}

// A made filter without a dialog, loaded as a host loads it: the parameters
// selector comes first, as for a dialog run, and no dialog opens.
TEST(FilterMaker, AMadeFilterRunsWithItsRecord) {
    ModuleBytes module;
    Folder folder;
    string target = folder.path + "inverse.qfl";
    // The reference is not const because the formulas and sliders are still set before the module
    // is written.
    ParmRecord& record = BuildRecord("Inverse", "Tests", false);
    std::strcpy(record.formula[0], "255 - r");
    std::strcpy(record.formula[1], "g / 2 + ctl(1)");
    std::strcpy(record.formula[2], "b ^ ctl(2)");
    std::strcpy(record.formula[3], "a");
    record.sliderValue[1] = 100;
    record.sliderValue[2] = 0x0F;
    ASSERT_EQ(WriteFilterModule(module.path.c_str(), target.c_str(), record, nullptr), MakeDone);
    // The module driver loads the module beside the test; the made one lies
    // elsewhere and imports HOSTKIT.dll, found beside the test executable.
    ModuleSession session;
    ASSERT_TRUE(LoadModule(&session, target.c_str()));
    SetImage(&session, 23, 17, 3, 7);
    // A copy of the picture before the run, since the operation writes its result back into
    // session.image.
    HostImage input = session.image;
    ASSERT_EQ(RunOperation(&session, true), 0);
    for (int32_t y = 0; y < 17; ++y)
        for (int32_t x = 0; x < 23; ++x) {
            ASSERT_EQ(ImageByte(session.image, x, y, 0), 255 - ImageByte(input, x, y, 0));
            // The cap of 255 is not reached with slider 1 at 100: the largest input gives 255 / 2
            // + 100 = 227.
            ASSERT_EQ(ImageByte(session.image, x, y, 1), std::min(255, ImageByte(input, x, y, 1) / 2 + 100));
            // Slider 2 is 0x0F, so the low four bits flip and the high four stay: 0xA5 becomes
            // 0xAA.
            ASSERT_EQ(ImageByte(session.image, x, y, 2), ImageByte(input, x, y, 2) ^ 0x0F);
        }
    // Shows that the running filter took its parameters from the made record, where BuildRecord
    // set this flag.
    EXPECT_EQ(SessionState(&session)->paramsRef->isStandalone, 1);
    // The made module must be unloaded before the folder is cleared, as the file of a loaded
    // module cannot be deleted.
    UnloadModule(&session);
}

}  // namespace
