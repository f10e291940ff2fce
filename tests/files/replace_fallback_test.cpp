// Replacing a file as on the Windows 95 family, whose kernel lacks
// MoveFileExA: this executable builds the replacing writes without it. The
// earlier file steps aside under a free name, the new one takes its name,
// and nothing else stays in the folder; when the earlier file cannot step
// aside it is as it was.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/replace_file.h"

namespace {

class ReplaceWithoutMoveFileEx : public ::testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        std::snprintf(folder, sizeof folder, "%sreplace-fallback-%lu", temp, (unsigned long)GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryA(folder, nullptr));
        std::snprintf(path, sizeof path, "%s\\target.qfl", folder);
    }
    void TearDown() override {
        DeleteFileA(path);
        RemoveDirectoryA(folder);
    }

    std::string Contents() const {
        uint8_t* bytes = nullptr;
        size_t size = 0;
        if (!ReadFileBytes(path, 1 << 20, &bytes, &size)) return "(none)";
        std::string text(reinterpret_cast<char*>(bytes), size);
        std::free(bytes);
        return text;
    }
    // The names in the folder besides the target.
    int OthersInFolder() const {
        char pattern[MAX_PATH];
        std::snprintf(pattern, sizeof pattern, "%s\\*", folder);
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA(pattern, &found);
        int others = 0;
        if (search == INVALID_HANDLE_VALUE) return 0;
        do {
            if (std::strcmp(found.cFileName, ".") && std::strcmp(found.cFileName, "..") &&
                std::strcmp(found.cFileName, "target.qfl"))
                ++others;
        } while (FindNextFileA(search, &found));
        FindClose(search);
        return others;
    }

    char folder[MAX_PATH];
    char path[MAX_PATH];
};

TEST_F(ReplaceWithoutMoveFileEx, ANewFileAndAnEarlierOneReplacedWhole) {
    for (ReplaceMode mode : {ReplaceByNewFile, ReplaceInPlace}) {
        DeleteFileA(path);
        ASSERT_EQ(WriteFileAtomically(path, "first", 5, mode), Replaced);
        EXPECT_EQ(Contents(), "first");
        ASSERT_EQ(WriteFileAtomically(path, "the second, longer", 18, mode), Replaced);
        EXPECT_EQ(Contents(), "the second, longer");
        EXPECT_EQ(OthersInFolder(), 0);
    }
}

// A host holds the earlier filter open, without letting it be renamed.
TEST_F(ReplaceWithoutMoveFileEx, AnEarlierFileThatCannotStepAsideStaysAsItWas) {
    ASSERT_EQ(WriteFileAtomically(path, "earlier", 7, ReplaceByNewFile), Replaced);
    HANDLE held = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(WriteFileAtomically(path, "new", 3, ReplaceByNewFile), ReplaceCannotMove);
    CloseHandle(held);
    EXPECT_EQ(Contents(), "earlier");
    EXPECT_EQ(OthersInFolder(), 0);
}

}  // namespace
