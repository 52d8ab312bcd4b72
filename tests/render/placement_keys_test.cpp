#include "key_presses.h"
#include "fake_keyboard.h"

#include "config/hand_settings.h"
#include "hands/hand_meshes.h"
#include "module/lifecycle.h"
#include "module/platform.h"
#include "render/placement_keys.h"
#include "render/renderer_init.h"
#include "render/thumb_hotkeys.h"
#include "timing/tick_sources.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The placement keys with the keyboard and the beep behind the platform seam, on
// a renderer initialised on a real device: the worker's part (PollPlacementKeys,
// and the worker routine itself) and the draw's part (ApplyPlacementPresses).

namespace {

const std::set<int> kPlacementVirtualKeys = {VK_HOME,   VK_END,    VK_PRIOR,    VK_NEXT,
                                             VK_INSERT, VK_DELETE, VK_PAUSE,    VK_RCONTROL,
                                             VK_RSHIFT};

const char kSaveFailedLine[] =
    "Could not save the settings to TovarraVRHands.ini; the change holds until the game ends.";

bool SameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void ResetPlacementKeys() {
    gPlacementKeys.on.store(false);
    gPlacementKeys.presses.store(0);
    for (bool& down : gPlacementKeys.wasDown) {
        down = false;
    }
    gPlacementKeys.referenceShown = false;
}

// The fake key state and beep on a fresh renderer state, the placement keys'
// handover reset.
class PlacementKeysBase : public FakeKeysFixture {
  protected:
    void SetUp() override {
        FakeKeysFixture::SetUp();
        ResetPlacementKeys();
    }
    void TearDown() override {
        ResetPlacementKeys();
        FakeKeysFixture::TearDown();
    }
};

class PlacementKeysFixture : public PlacementKeysBase {
  protected:
    void SetUp() override {
        PlacementKeysBase::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        WriteHands(ThumbHand(true), ThumbHand(false), Ini());
        ASSERT_TRUE(InitHandRenderer(device.get()));
        MarkLog();
        SetKeysRead({});
    }
    void TearDown() override {
        if (holder != INVALID_HANDLE_VALUE) {
            CloseHandle(holder);
        }
        PlacementKeysBase::TearDown();
    }
    virtual std::string Ini() {
        return "; mine\r\n[Hands]\r\nPlacementKeys=1\r\nScalePercent=120\r\nOffsetY=0.03\r\n"
               "Other=kept\r\n";
    }
    // One worker look with exactly these keys down, then one draw's take.
    void Look(std::set<int> keys) {
        HoldKeys(std::move(keys));
        PollPlacementKeys();
    }
    void Tap(std::set<int> keys) {
        Look(keys);
        Look({});
        ApplyPlacementPresses();
    }
    // The settings file held open by another program that shares it for reading only.
    void HoldTheIniOpen() {
        holder = CreateFileW(folder.IniPath().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    }

    HANDLE holder = INVALID_HANDLE_VALUE;
};

// One row of the key table: the keys held, the value it changes, its new value
// (from the INI's ScalePercent=120 and OffsetY=0.03 and the defaults), and the
// key's text in the file afterwards.
struct RowCase {
    const char* name;
    std::set<int> keys;
    float HandSettings::*field;
    float expected;
    const char* written;
};

void PrintTo(const RowCase& c, std::ostream* out) {
    *out << c.name;
}

class PlacementRows : public PlacementKeysFixture, public ::testing::WithParamInterface<RowCase> {};

TEST_P(PlacementRows, APressChangesItsValueSavesItLogsAndBeeps) {
    const RowCase& c = GetParam();
    HandSettings expected = gHandSettings;
    expected.*(c.field) = c.expected;
    const std::string before = IniText();
    const std::vector<uint8_t> leftVertices(
        reinterpret_cast<const uint8_t*>(gLeftHandMesh.vertices.data()),
        reinterpret_cast<const uint8_t*>(gLeftHandMesh.vertices.data() +
                                         gLeftHandMesh.vertices.size()));

    Tap(c.keys);
    EXPECT_TRUE(SameBits(gHandSettings.*(c.field), c.expected))
        << gHandSettings.*(c.field) << " expected " << c.expected;
    EXPECT_EQ(std::memcmp(&gHandSettings, &expected, sizeof expected), 0)
        << "another value changed";
    EXPECT_EQ(NewLines(), std::vector<std::string>{PlacementChangedLine(expected)});
    EXPECT_EQ(gBeeps, std::vector<UINT>{MB_OK});

    // Only the one key's line changed (Wine rewrites the file in its own form,
    // so the file is compared through its lines).
    std::string after = IniText();
    EXPECT_NE(after.find(c.written), std::string::npos) << after;
    for (const char* kept : {"; mine", "PlacementKeys=1", "Other=kept", "[Hands]"}) {
        EXPECT_NE(after.find(kept), std::string::npos) << kept << " in " << after;
    }
    const std::string key = std::string(c.written).substr(0, std::string(c.written).find('='));
    for (auto [other, line] : {std::pair{"ScalePercent", "ScalePercent=120"},
                               std::pair{"OffsetY", "OffsetY=0.03"}}) {
        if (key != other) {
            EXPECT_NE(after.find(line), std::string::npos) << line << " in " << after;
        }
    }
    const std::set<std::string> own = {"ScalePercent", "OffsetY", "PlacementKeys", "Other"};
    size_t equals = 0;
    for (char ch : after) {
        equals += ch == '=';
    }
    EXPECT_EQ(equals, own.count(key) ? 4u : 5u) << "a key beside the changed one was written";

    // The thumb's pose is not the placement's business.
    EXPECT_EQ(std::memcmp(gLeftHandMesh.vertices.data(), leftVertices.data(), leftVertices.size()),
              0);
    // Held, it does not repeat.
    Look(c.keys);
    Look(c.keys);
    ApplyPlacementPresses();
    EXPECT_EQ(NewLines().size(), 2u);
}

constexpr float kStep = kPlacementOffsetStep;

INSTANTIATE_TEST_SUITE_P(
    EachKey, PlacementRows,
    ::testing::Values(
        RowCase{"HomeOffsetXUp", {VK_HOME}, &HandSettings::OffsetX, -0.055f + kStep,
                "OffsetX=-0.052500"},
        RowCase{"EndOffsetXDown", {VK_END}, &HandSettings::OffsetX, -0.055f - kStep,
                "OffsetX=-0.057500"},
        RowCase{"PageUpOffsetYUp", {VK_PRIOR}, &HandSettings::OffsetY, 0.03f + kStep,
                "OffsetY=0.032500"},
        RowCase{"PageDownOffsetYDown", {VK_NEXT}, &HandSettings::OffsetY, 0.03f - kStep,
                "OffsetY=0.027500"},
        RowCase{"InsertOffsetZUp", {VK_INSERT}, &HandSettings::OffsetZ, kStep, "OffsetZ=0.002500"},
        RowCase{"DeleteOffsetZDown", {VK_DELETE}, &HandSettings::OffsetZ, -kStep,
                "OffsetZ=-0.002500"},
        RowCase{"CtrlHomeRotateXUp", {VK_RCONTROL, VK_HOME}, &HandSettings::RotateX, 1.0f,
                "RotateX=1.000000"},
        RowCase{"CtrlEndRotateXDown", {VK_RCONTROL, VK_END}, &HandSettings::RotateX, -1.0f,
                "RotateX=-1.000000"},
        RowCase{"CtrlPageUpRotateYUp", {VK_RCONTROL, VK_PRIOR}, &HandSettings::RotateY, 91.0f,
                "RotateY=91.000000"},
        RowCase{"CtrlPageDownRotateYDown", {VK_RCONTROL, VK_NEXT}, &HandSettings::RotateY, 89.0f,
                "RotateY=89.000000"},
        RowCase{"CtrlInsertRotateZUp", {VK_RCONTROL, VK_INSERT}, &HandSettings::RotateZ, 1.0f,
                "RotateZ=1.000000"},
        RowCase{"CtrlDeleteRotateZDown", {VK_RCONTROL, VK_DELETE}, &HandSettings::RotateZ, -1.0f,
                "RotateZ=-1.000000"},
        RowCase{"ShiftPageUpScaleUp", {VK_RSHIFT, VK_PRIOR}, &HandSettings::Scale, 1.21f,
                "ScalePercent=121"},
        RowCase{"ShiftPageDownScaleDown", {VK_RSHIFT, VK_NEXT}, &HandSettings::Scale, 1.19f,
                "ScalePercent=119"},
        RowCase{"CtrlAndShiftTurn", {VK_RCONTROL, VK_RSHIFT, VK_PRIOR}, &HandSettings::RotateY,
                91.0f, "RotateY=91.000000"}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return info.param.name; });

TEST_F(PlacementKeysFixture, RightShiftWithTheOtherKeysDoesNothing) {
    for (int key : {VK_HOME, VK_END, VK_INSERT, VK_DELETE}) {
        Tap({VK_RSHIFT, key});
    }
    EXPECT_EQ(NewLines(), std::vector<std::string>{});
    EXPECT_EQ(gBeeps, std::vector<UINT>{});
}

TEST_F(PlacementKeysFixture, TheLeftModifiersAreNoModifiers) {
    Tap({VK_LCONTROL, VK_CONTROL, VK_HOME});
    Tap({VK_LSHIFT, VK_SHIFT, VK_PRIOR});
    EXPECT_EQ(gHandSettings.OffsetX, -0.055f + kStep);
    EXPECT_EQ(gHandSettings.OffsetY, 0.03f + kStep);
    EXPECT_EQ(gHandSettings.RotateX, 0.0f);
    EXPECT_EQ(gHandSettings.Scale, 1.2f);
}

TEST_F(PlacementKeysFixture, TheScaleStopsAtZero) {
    gHandSettings.Scale = 0.01f;
    Tap({VK_RSHIFT, VK_NEXT});
    EXPECT_EQ(gHandSettings.Scale, 0.0f);
    Tap({VK_RSHIFT, VK_NEXT});
    EXPECT_EQ(gHandSettings.Scale, 0.0f);
    EXPECT_EQ(NewLines().size(), 1u) << "a press that changes nothing is no change";
    EXPECT_NE(IniText().find("ScalePercent=0"), std::string::npos) << IniText();
}

TEST_F(PlacementKeysFixture, TheModifiersAndThePlacementKeysLeaveTheThumb) {
    // The thumb keys as the draw polls them, with every placement key and modifier held.
    const HandSettings before = gHandSettings;
    for (int key : kPlacementVirtualKeys) {
        HoldKeys({key});
        PollThumbHotkeys();
        HoldKeys({});
        PollThumbHotkeys();
    }
    EXPECT_EQ(std::memcmp(&gHandSettings, &before, sizeof before), 0);
    EXPECT_EQ(NewLines(), std::vector<std::string>{});
}

TEST_F(PlacementKeysFixture, TheThumbKeysMoveTheThumbWhateverModifierIsHeldAndLeaveTheHand) {
    for (int modifier : {0, VK_RCONTROL, VK_RSHIFT}) {
        std::set<int> keys = {VK_RIGHT};
        if (modifier != 0) {
            keys.insert(modifier);
        }
        Tap(keys); // the worker sees them too
        HoldKeys(keys);
        PollThumbHotkeys();
        HoldKeys({});
        PollThumbHotkeys();
    }
    EXPECT_EQ(gHandSettings.ThumbOffsetX, kThumbStep + kThumbStep + kThumbStep);
    EXPECT_EQ(gHandSettings.OffsetX, kDefaultHandSettings.OffsetX);
    EXPECT_EQ(gHandSettings.RotateX, 0.0f);
    EXPECT_EQ(gHandSettings.Scale, 1.2f);
    for (const std::string& line : NewLines()) {
        EXPECT_EQ(line.rfind("Thumb position changed:", 0), 0u) << line;
    }
}

TEST_F(PlacementKeysFixture, PauseTogglesTheReferenceWithoutSavingOrLogging) {
    EXPECT_FALSE(gPlacementKeys.referenceShown);
    Tap({VK_PAUSE});
    EXPECT_TRUE(gPlacementKeys.referenceShown);
    Tap({VK_RCONTROL, VK_PAUSE});
    EXPECT_FALSE(gPlacementKeys.referenceShown);
    EXPECT_EQ(NewLines(), std::vector<std::string>{});
    EXPECT_EQ(gBeeps, std::vector<UINT>{});
}

ULONGLONG gFakeTick = 0;
ULONGLONG WINAPI FakeTick() {
    return gFakeTick;
}

TEST_F(PlacementKeysFixture, PressesWhileNoHandIsDrawnAreDropped) {
    gPlatform.tickCount64 = &FakeTick;
    gFakeTick = 50000;
    ApplyPlacementPresses(); // a draw
    gFakeTick += kPlacementDrawGap;
    Tap({VK_HOME}); // the next draw, within the gap
    EXPECT_EQ(gHandSettings.OffsetX, -0.055f + kStep);
    Look({VK_END});
    Look({});
    Look({VK_PAUSE});
    Look({});
    gFakeTick += kPlacementDrawGap + 1; // a menu: no hand drawn
    ApplyPlacementPresses();
    EXPECT_EQ(gHandSettings.OffsetX, -0.055f + kStep);
    EXPECT_FALSE(gPlacementKeys.referenceShown);
    EXPECT_EQ(NewLines().size(), 1u);
    gFakeTick += 11;
    Tap({VK_END});
    EXPECT_EQ(gHandSettings.OffsetX, -0.055f + kStep - kStep) << "drawing again, the keys work";
}

TEST_F(PlacementKeysFixture, PressesBetweenTwoDrawsAreEachApplied) {
    for (int i = 0; i < 3; ++i) {
        Look({VK_HOME});
        Look({});
    }
    Look({VK_END});
    Look({});
    ApplyPlacementPresses();
    EXPECT_EQ(gHandSettings.OffsetX, -0.055f + kStep + kStep + kStep - kStep);
    EXPECT_EQ(NewLines().size(), 4u);
    EXPECT_EQ(gBeeps.size(), 4u);
}

TEST_F(PlacementKeysFixture, PressesBeyondFifteenOfOneActionBetweenTwoDrawsAreDropped) {
    // A sixteenth press must not carry into the next action's count (End).
    for (int i = 0; i < 17; ++i) {
        Look({VK_HOME});
        Look({});
    }
    ApplyPlacementPresses();
    float expected = -0.055f;
    for (int i = 0; i < 15; ++i) {
        expected += kStep;
    }
    EXPECT_EQ(gHandSettings.OffsetX, expected);
    EXPECT_EQ(NewLines().size(), 15u);
    EXPECT_EQ(gPlacementKeys.presses.load(), 0u);
}

TEST_F(PlacementKeysFixture, AWorkerLookReadsTheSevenKeysAndTheModifiersOnlyAtAPress) {
    Look({});
    const std::vector<int> seven = {VK_HOME, VK_END, VK_PRIOR, VK_NEXT, VK_INSERT, VK_DELETE,
                                    VK_PAUSE};
    EXPECT_EQ(KeysRead(), seven);
    SetKeysRead({});
    Look({VK_HOME});
    std::vector<int> withModifiers = seven;
    withModifiers.push_back(VK_RCONTROL);
    withModifiers.push_back(VK_RSHIFT);
    EXPECT_EQ(KeysRead(), withModifiers);
}

TEST_F(PlacementKeysFixture, ARefusedSaveKeepsTheChangeLogsItAndSoundsTheErrorBeep) {
    HoldTheIniOpen();
    const std::string before = IniText();
    Tap({VK_HOME});
    EXPECT_EQ(gHandSettings.OffsetX, -0.055f + kStep) << "the change holds for this run";
    HandSettings expected = gHandSettings;
    EXPECT_EQ(NewLines(), (std::vector<std::string>{PlacementChangedLine(expected), kSaveFailedLine}));
    EXPECT_EQ(gBeeps, std::vector<UINT>{MB_ICONHAND});
    EXPECT_EQ(IniText(), before);

    CloseHandle(holder);
    holder = INVALID_HANDLE_VALUE;
    Tap({VK_HOME});
    EXPECT_EQ(gBeeps, (std::vector<UINT>{MB_ICONHAND, MB_OK}));
    EXPECT_NE(IniText().find("OffsetX=-0.050000"), std::string::npos) << IniText();
}

TEST_F(PlacementKeysFixture, ARefusedThumbSaveKeepsTheChangeLogsItAndSoundsTheErrorBeep) {
    HoldTheIniOpen();
    const std::string before = IniText();
    HoldKeys({VK_UP});
    PollThumbHotkeys();
    EXPECT_EQ(gHandSettings.ThumbOffsetY, kThumbStep);
    EXPECT_EQ(NewLines(),
              (std::vector<std::string>{"Thumb position changed: x=0.0000 y=0.0025 z=0.0000 "
                                        "angle=0.0",
                                        kSaveFailedLine}));
    EXPECT_EQ(gBeeps, std::vector<UINT>{MB_ICONHAND});
    EXPECT_EQ(IniText(), before);
}

// The worker routine itself, ticking on its own thread: the keys it read in
// 100 ms with the switch as it stands, with no verdict on how many ticks a
// loaded machine gave it. On, it is then waited for until it has looked five
// times; off, the keys are then turned on and it is waited for until it reads
// one, so that "none read" comes from a worker that was looking.
std::vector<int> KeysTheWorkerReads() {
    gStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread worker([] { TimingWorker(nullptr); });
    Sleep(100);
    std::vector<int> read;
    const bool on = gPlacementKeys.on.load();
    if (on) {
        EXPECT_TRUE(WaitFor([] { return KeysRead().size() >= 7u * 5u; }))
            << "the worker looked at the keys at most a few times";
        read = KeysRead();
    } else {
        read = KeysRead();
        gPlacementKeys.on.store(true);
        EXPECT_TRUE(WaitFor([] { return !KeysRead().empty(); })) << "the worker was not looking";
    }
    SetEvent(gStopEvent);
    worker.join();
    CloseHandle(gStopEvent);
    gStopEvent = nullptr;
    if (!on) {
        ResetPlacementKeys(); // off again, as the test set it
        SetKeysRead(read);
    }
    return read;
}

TEST_F(PlacementKeysFixture, TheWorkerReadsTheKeysWhenTheyAreOn) {
    std::vector<int> read = KeysTheWorkerReads();
    ASSERT_GE(read.size(), 7u * 5u);
    for (int key : read) {
        EXPECT_TRUE(kPlacementVirtualKeys.count(key)) << key;
    }
}

class PlacementKeysOff : public PlacementKeysFixture {
  protected:
    std::string Ini() override { return "[Hands]\r\nPlacementKeys=0\r\n"; }
};

TEST_F(PlacementKeysOff, NoKeyIsReadBeyondTheTenThumbKeys) {
    EXPECT_FALSE(gPlacementKeys.on.load());
    EXPECT_EQ(KeysTheWorkerReads(), std::vector<int>{}) << "the worker read a key";
    HoldKeys({VK_HOME, VK_PAUSE});
    ApplyPlacementPresses();
    PollThumbHotkeys();
    EXPECT_EQ(KeysRead().size(), 10u) << "only the thumb keys, once";
    for (int key : KeysRead()) {
        EXPECT_FALSE(kPlacementVirtualKeys.count(key)) << key;
    }
    EXPECT_EQ(gHandSettings.OffsetX, kDefaultHandSettings.OffsetX);
    EXPECT_FALSE(gPlacementKeys.referenceShown);
}

// The switch on, but the renderer cannot start (no hand files): the hands stay
// off, and nothing takes the presses, so the worker reads no key either.
class PlacementKeysWithoutHands : public PlacementKeysBase {
  protected:
    void SetUp() override {
        PlacementKeysBase::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(WriteFileBytes(folder.IniPath(), "[Hands]\r\nPlacementKeys=1\r\n"));
    }
};

TEST_F(PlacementKeysWithoutHands, TheWorkerReadsNoKey) {
    EXPECT_FALSE(InitHandRenderer(device.get()));
    EXPECT_FALSE(gPlacementKeys.on.load());
    EXPECT_EQ(KeysTheWorkerReads(), std::vector<int>{}) << "the worker read a key";
}

} // namespace
