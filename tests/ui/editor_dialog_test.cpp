// The formula editor in the real module, driven with real input.
#include <gtest/gtest.h>
#include <windows.h>

#include "tests/ui/dialog_driver.h"

namespace {

class Editor : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.Loaded()) << DefaultModulePath();
        host.Prepare(64, 48, 3);
    }
    DialogHost host;
};

TEST_F(Editor, TypingIntoAFormulaReachesTheRecordAtTheNextTick) {
    host.SetFormulas("r", "g", "b", "a");
    std::string shown;
    int16_t result = host.Start([&](HWND dialog) {
        ASSERT_TRUE(FocusWindow(dialog));
        ASSERT_TRUE(ClickAt(PointIn(GetDlgItem(dialog, 1001))));
        ASSERT_TRUE(PressKeys("ctrl+End shift+ctrl+Home"));
        ASSERT_TRUE(TypeText("255 - g"));
        WaitFor([&] { return std::string(host.Record().formula[1]) == "255 - g"; }, 2000);
        shown = ItemText(dialog, 1001);
        ClickAt(PointIn(GetDlgItem(dialog, IDOK)));
    });
    EXPECT_TRUE(host.dialogOpened);
    EXPECT_FALSE(host.leftOpen);
    EXPECT_EQ(shown, "255 - g");
    EXPECT_STREQ(host.Record().formula[1], "255 - g");
    EXPECT_EQ(result, 0);
}

}  // namespace
