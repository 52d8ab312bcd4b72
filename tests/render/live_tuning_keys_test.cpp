#include "hand_scenario.h"
#include "key_presses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The thumb hotkeys in live tuning, with real key presses: the library's own
// write-back is no outside edit, and an outside edit after some presses is
// applied whole, its thumb values included. The keys belong to the whole
// desktop: this program runs alone.

namespace {

const char kReloadedPrefix[] = "Vesk hand settings reloaded.";

void Frame(HandScenario& s) {
    s.BeginFrame();
    EXPECT_TRUE(s.Draw(true));
    EXPECT_TRUE(s.Draw(false));
}

// Needs a frame with the key down and one with it up: two presses with no released frame between
// them would look like one long press.
void TapRight(HandScenario& s) {
    PressKey(VK_RIGHT, true);
    Frame(s);
    PressKey(VK_RIGHT, false);
    Frame(s);
}

void DrawFor(HandScenario& s, ULONGLONG ms) {
    ULONGLONG end = GetTickCount64() + ms;
    while (GetTickCount64() < end) {
        Frame(s);
        Sleep(5);
    }
}

TEST(LiveTuningKeys, PressesAreNoEditAndAnEditAfterThemIsAppliedWhole) {
    ScenarioOptions options;
    options.ini = "[Hands]\r\nLiveTuning=1\r\n";
    HandScenario s(options);
    ASSERT_TRUE(s.ready);
    PressKey(VK_RIGHT, false);
    Frame(s);
    // Five steps: 0.0125 as a float is not what its six-decimal text reads back as.
    for (int i = 0; i < 5; ++i) {
        TapRight(s);
    }
    DrawFor(s, 900);
    std::vector<std::string> lines = s.LogLines();
    ASSERT_EQ(LinesStarting(lines, "Thumb position changed:").size(), 5u);
    EXPECT_EQ(LinesStarting(lines, "Thumb position changed:").back(),
              "Thumb position changed: x=0.0125 y=0.0000 z=0.0000 angle=0.0");
    EXPECT_EQ(LinesStarting(lines, kReloadedPrefix), std::vector<std::string>{})
        << "the library's own write-back was taken for an edit";

    ASSERT_TRUE(WriteFileBytes(s.folder.IniPath(),
                               std::string("[Hands]\r\nLiveTuning=1\r\nOffsetY=0.03\r\n"
                                           "ThumbOffsetX=0.04\r\nThumbAngleOffset=10\r\n") +
                                   kTimingOffIni));
    ASSERT_TRUE(WaitFor([&] {
        Frame(s);
        return !LinesStarting(s.LogLines(), kReloadedPrefix).empty();
    }));
    EXPECT_EQ(LinesStarting(s.LogLines(), kReloadedPrefix),
              std::vector<std::string>{
                  "Vesk hand settings reloaded. scale=1.000 offset=(-0.0550, 0.0300, 0.0000) "
                  "rotation=(0.00, 90.00, 0.00) thumb=(0.0400, 0.0000, 0.0000) angle=10.0"});

    TapRight(s);
    DrawFor(s, 900);
    lines = s.LogLines();
    EXPECT_EQ(LinesStarting(lines, "Thumb position changed:").back(),
              "Thumb position changed: x=0.0425 y=0.0000 z=0.0000 angle=10.0");
    EXPECT_EQ(LinesStarting(lines, kReloadedPrefix).size(), 1u);
    std::string ini = ReadFileBytes(s.folder.IniPath());
    EXPECT_NE(ini.find("OffsetY=0.03"), std::string::npos) << ini;
    EXPECT_NE(ini.find("ThumbOffsetX=0.042500"), std::string::npos) << ini;
}

} // namespace
