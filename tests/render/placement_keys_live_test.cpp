#include "hand_placement_check.h"
#include "hand_scenario.h"
#include "key_presses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The placement keys of the real DLL with real key presses (SendInput): the
// DLL's worker reads them, the next draw applies them. Each row of the key
// table once, judged by the drawn pixels, the INI and the log; Pause shows the
// VR core's hand and hides it again. The keys belong to the whole desktop:
// this program runs alone.

namespace {

void Frame(HandScenario& s) {
    s.BeginFrame();
    EXPECT_TRUE(s.Draw(true));
    EXPECT_TRUE(s.Draw(false));
}

void ReleaseAll() {
    for (WORD key : {VK_HOME, VK_END, VK_PRIOR, VK_NEXT, VK_INSERT, VK_DELETE, VK_PAUSE,
                     VK_RCONTROL, VK_RSHIFT, VK_RIGHT}) {
        PressKey(key, false);
    }
    Sleep(30);
}

// The modifier (if any) and the key held down, with frames drawn, until the
// draw shows the press applied (`applied`), then both up and a pause in which
// the worker sees them up. The press lasts as long as the worker needs: under
// Wine 8 a thread's GetAsyncKeyState answers a key that was up from a copy of
// the key state that the thread refreshes from the server only every 50 ms
// (unless another thread of the process saw a key change), so the worker sees
// a press up to about 55 ms late, and a shorter press, begun just after a
// refresh, not at all. Windows answers the state at the time of the call.
template <typename Applied> void Tap(HandScenario& s, WORD modifier, WORD key, Applied applied) {
    if (modifier != 0) {
        PressKey(modifier, true);
    }
    PressKey(key, true);
    const bool seen = WaitFor([&] {
        Frame(s);
        return applied();
    });
    PressKey(key, false);
    if (modifier != 0) {
        PressKey(modifier, false);
    }
    Sleep(70); // a down key is asked of the server at each look: seen up at the next tick
    EXPECT_TRUE(seen) << "the press of key " << key << " was not applied";
}

const char kChanged[] = "Hand placement changed:";

Image LeftHandImage(HandScenario& s) {
    s.BeginFrame();
    EXPECT_TRUE(s.Draw(true));
    return ReadTarget(s.scene);
}

int DifferingPixels(const Image& a, const Image& b) {
    int differing = 0;
    for (size_t i = 0; i + 3 < a.rgba.size() && i + 3 < b.rgba.size(); i += 4) {
        differing += a.rgba[i] != b.rgba[i] || a.rgba[i + 1] != b.rgba[i + 1] ||
                     a.rgba[i + 2] != b.rgba[i + 2];
    }
    return differing;
}

struct Row {
    const char* name;
    WORD modifier;
    WORD key;
    float HandSettings::*field;
    float step;
    const char* key_name; // in the INI
};

// Large steps of each value make a move of one press visible; from there, one
// press of each row in turn.
const char kIni[] = "[Hands]\r\nPlacementKeys=1\r\nScalePercent=100\r\n";

TEST(PlacementKeysLive, EachRowMovesTheDrawnHandAndIsSavedAndLogged) {
    const Row rows[] = {
        {"Home", 0, VK_HOME, &HandSettings::OffsetX, 0.0025f, "OffsetX"},
        {"End", 0, VK_END, &HandSettings::OffsetX, -0.0025f, "OffsetX"},
        {"PageUp", 0, VK_PRIOR, &HandSettings::OffsetY, 0.0025f, "OffsetY"},
        {"PageDown", 0, VK_NEXT, &HandSettings::OffsetY, -0.0025f, "OffsetY"},
        {"Insert", 0, VK_INSERT, &HandSettings::OffsetZ, 0.0025f, "OffsetZ"},
        {"Delete", 0, VK_DELETE, &HandSettings::OffsetZ, -0.0025f, "OffsetZ"},
        {"CtrlHome", VK_RCONTROL, VK_HOME, &HandSettings::RotateX, 1.0f, "RotateX"},
        {"CtrlEnd", VK_RCONTROL, VK_END, &HandSettings::RotateX, -1.0f, "RotateX"},
        {"CtrlPageUp", VK_RCONTROL, VK_PRIOR, &HandSettings::RotateY, 1.0f, "RotateY"},
        {"CtrlPageDown", VK_RCONTROL, VK_NEXT, &HandSettings::RotateY, -1.0f, "RotateY"},
        {"CtrlInsert", VK_RCONTROL, VK_INSERT, &HandSettings::RotateZ, 1.0f, "RotateZ"},
        {"CtrlDelete", VK_RCONTROL, VK_DELETE, &HandSettings::RotateZ, -1.0f, "RotateZ"},
        {"ShiftPageUp", VK_RSHIFT, VK_PRIOR, &HandSettings::Scale, 0.01f, "ScalePercent"},
        {"ShiftPageDown", VK_RSHIFT, VK_NEXT, &HandSettings::Scale, -0.01f, "ScalePercent"},
    };
    ScenarioOptions options;
    options.ini = kIni;
    HandScenario s(options);
    ASSERT_TRUE(s.ready);
    ReleaseAll();
    Frame(s);
    HandSettings expected = kDefaultHandSettings;
    Image before = LeftHandImage(s);
    ExpectHandAt(before, s, expected, kLeftHandColors);
    size_t lines = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Tap(s, row.modifier, row.key,
            [&] { return LinesStarting(s.LogLines(), kChanged).size() > lines; });
        ASSERT_FALSE(HasFailure());
        ++lines;
        if (row.field == &HandSettings::Scale) {
            int percent = int(std::lround(expected.Scale * 100.0f + row.step * 100.0f));
            expected.Scale = float(percent) / 100.0f;
        } else {
            expected.*(row.field) += row.step;
        }
        EXPECT_EQ(LinesStarting(s.LogLines(), kChanged).back(), PlacementChangedLine(expected));
        Image after = LeftHandImage(s);
        ExpectHandAt(after, s, expected, kLeftHandColors);
        EXPECT_GT(DifferingPixels(before, after), 0) << "the drawn hand did not move";
        before = after;

        wchar_t text[64] = {};
        std::wstring key(row.key_name, row.key_name + std::strlen(row.key_name));
        GetPrivateProfileStringW(L"Hands", key.c_str(), L"", text, 64, s.folder.IniPath().c_str());
        char want[64];
        if (row.field == &HandSettings::Scale) {
            std::snprintf(want, sizeof want, "%d", int(std::lround(expected.Scale * 100.0f)));
        } else {
            std::snprintf(want, sizeof want, "%.6f", double(expected.*(row.field)));
        }
        std::wstring wantText(want, want + std::strlen(want));
        EXPECT_EQ(std::wstring(text), wantText);
    }
    EXPECT_EQ(LinesStarting(s.LogLines(), kChanged).size(), 14u);
    EXPECT_EQ(LinesStarting(s.LogLines(), "Thumb position changed:").size(), 0u);
    std::string ini = ReadFileBytes(s.folder.IniPath());
    EXPECT_EQ(ini.find("Thumb"), std::string::npos) << ini;
    ReleaseAll();
}

TEST(PlacementKeysLive, PauseDrawsTheVrCoresHandTooAndHidesItAgain) {
    ScenarioOptions options;
    options.ini = kIni;
    HandScenario s(options);
    ASSERT_TRUE(s.ready);
    ReleaseAll();
    Image image = LeftHandImage(s);
    EXPECT_EQ(CountColor(image, kNativeMagenta, 40), 0) << "shown at start";

    Tap(s, 0, VK_PAUSE, [&] { return CountColor(LeftHandImage(s), kNativeMagenta, 40) > 500; });
    ASSERT_FALSE(HasFailure());
    // The VR core's hand is drawn with its own depth, and ours after it with
    // the same depth state: where the VR core's lies in front it hides ours.
    EXPECT_EQ(s.native.indexBuffer, s.entryIndexBuffer) << "not the index buffer that was bound";

    Tap(s, 0, VK_PAUSE, [&] { return CountColor(LeftHandImage(s), kNativeMagenta, 40) == 0; });
    ASSERT_FALSE(HasFailure());
    EXPECT_NE(s.native.indexBuffer, s.entryIndexBuffer);
    ExpectHandAt(LeftHandImage(s), s, kDefaultHandSettings, kLeftHandColors);
    EXPECT_EQ(LinesStarting(s.LogLines(), kChanged).size(), 0u) << "Pause changes no placement";
    ReleaseAll();
}

TEST(PlacementKeysLive, TheThumbKeysWithAModifierMoveTheThumbAndNotTheHand) {
    ScenarioOptions options;
    options.ini = kIni;
    HandScenario s(options);
    ASSERT_TRUE(s.ready);
    ReleaseAll();
    Frame(s);
    const Image before = LeftHandImage(s);
    // The thumb keys are read by the draw: frames while they are held.
    for (WORD modifier : {VK_RCONTROL, VK_RSHIFT}) {
        PressKey(modifier, true);
        PressKey(VK_RIGHT, true);
        for (int i = 0; i < 4; ++i) {
            Frame(s);
            Sleep(10);
        }
        PressKey(VK_RIGHT, false);
        PressKey(modifier, false);
        for (int i = 0; i < 4; ++i) {
            Frame(s);
            Sleep(10);
        }
    }
    ASSERT_TRUE(WaitFor([&] {
        Frame(s);
        return LinesStarting(s.LogLines(), "Thumb position changed:").size() == 2;
    }));
    Frame(s);
    Sleep(50);
    Frame(s);
    EXPECT_EQ(LinesStarting(s.LogLines(), kChanged).size(), 0u);
    EXPECT_EQ(LinesStarting(s.LogLines(), "Thumb position changed:").back(),
              "Thumb position changed: x=0.0050 y=0.0000 z=0.0000 angle=0.0");
    // The quad has no thumb part: the hand is drawn where it was.
    EXPECT_EQ(DifferingPixels(before, LeftHandImage(s)), 0);
    ReleaseAll();
}

TEST(PlacementKeysLive, InLiveTuningTheKeysSaveIsNoEditAndAHandEditIsApplied) {
    ScenarioOptions options;
    options.ini = "[Hands]\r\nPlacementKeys=1\r\nLiveTuning=1\r\n";
    HandScenario s(options);
    ASSERT_TRUE(s.ready);
    ReleaseAll();
    Frame(s);
    // From -0.055, a float sum of two or more steps does not read back from its
    // six-decimal text: a save taken for an edit would be reloaded and logged.
    for (size_t i = 1; i <= 3; ++i) {
        Tap(s, 0, VK_HOME, [&] { return LinesStarting(s.LogLines(), kChanged).size() == i; });
    }
    ASSERT_EQ(LinesStarting(s.LogLines(), kChanged).size(), 3u);
    ULONGLONG end = GetTickCount64() + 900;
    while (GetTickCount64() < end) {
        Frame(s);
        Sleep(5);
    }
    EXPECT_EQ(LinesStarting(s.LogLines(), "Vesk hand settings reloaded.").size(), 0u)
        << "the keys' own save was taken for an edit";

    ASSERT_TRUE(WriteFileBytes(s.folder.IniPath(),
                               std::string("[Hands]\r\nPlacementKeys=1\r\nLiveTuning=1\r\n"
                                           "OffsetY=0.03\r\n") +
                                   kTimingOffIni));
    ASSERT_TRUE(WaitFor([&] {
        Frame(s);
        return !LinesStarting(s.LogLines(), "Vesk hand settings reloaded.").empty();
    }));
    EXPECT_EQ(LinesStarting(s.LogLines(), "Vesk hand settings reloaded.").front(),
              "Vesk hand settings reloaded. scale=1.000 offset=(-0.0550, 0.0300, 0.0000) "
              "rotation=(0.00, 90.00, 0.00) thumb=(0.0000, 0.0000, 0.0000) angle=0.0");
    HandSettings expected = kDefaultHandSettings;
    expected.OffsetY = 0.03f;
    ExpectHandAt(LeftHandImage(s), s, expected, kLeftHandColors);
    ReleaseAll();
}

TEST(PlacementKeysLive, ASaveTheFileRefusesKeepsTheMoveAndSaysSo) {
    ScenarioOptions options;
    options.ini = kIni;
    HandScenario s(options);
    ASSERT_TRUE(s.ready);
    ReleaseAll();
    Frame(s);
    // Another program holds the INI open and lets nobody write it.
    HANDLE holder = CreateFileW(s.folder.IniPath().c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const std::string before = ReadFileBytes(s.folder.IniPath());
    Tap(s, 0, VK_INSERT, [&] { return LinesStarting(s.LogLines(), kChanged).size() == 1; });
    ASSERT_EQ(LinesStarting(s.LogLines(), kChanged).size(), 1u);
    Frame(s);
    CloseHandle(holder);
    HandSettings expected = kDefaultHandSettings;
    expected.OffsetZ = 0.0025f;
    const std::vector<std::string> lines = s.LogLines();
    auto changed = std::find(lines.begin(), lines.end(), PlacementChangedLine(expected));
    ASSERT_NE(changed, lines.end());
    ASSERT_NE(changed + 1, lines.end());
    EXPECT_EQ(*(changed + 1), "Could not save the settings to TovarraVRHands.ini; the change "
                              "holds until the game ends.");
    EXPECT_EQ(ReadFileBytes(s.folder.IniPath()), before);
    ExpectHandAt(LeftHandImage(s), s, expected, kLeftHandColors);
    ReleaseAll();
}

} // namespace
