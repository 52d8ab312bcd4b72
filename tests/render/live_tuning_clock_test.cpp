#include "process_figures.h"
#include "renderer_fixture.h"
#include "test_hands.h"

#include "config/hand_settings.h"
#include "module/platform.h"
#include "render/live_tuning.h"
#include "render/renderer_state.h"
#include "render/thumb_hotkeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

// Live tuning's timing on the library's tick clock, which the test steers: a
// look at most every 100 ms, a change applied once it has stayed put for
// 250 ms; and many hand-file reloads give back what they took.

namespace {

ULONGLONG gNow = 0;

ULONGLONG WINAPI TestClock() {
    return gNow;
}

bool gRightKeyDown = false;

SHORT WINAPI TestKeyState(int key) {
    return key == VK_RIGHT && gRightKeyDown ? SHORT(0x8000) : SHORT(0);
}

BOOL WINAPI NoBeep(UINT) {
    return TRUE;
}

const char kIni[] = "[Hands]\r\nLiveTuning=1\r\n";
const char kEditedIni[] = "[Hands]\r\nLiveTuning=1\r\nOffsetY=0.02\r\n";
const char kFilesReloaded[] = "Vesk hand cache files reloaded.";

class LiveTuningClock : public RendererFixture {
  protected:
    void SetUp() override {
        RendererFixture::SetUp();
        gLiveTuning = LiveTuning{};
        savedPlatform = gPlatform;
        gPlatform.tickCount64 = &TestClock;
        gPlatform.getAsyncKeyState = &TestKeyState;
        gPlatform.messageBeep = &NoBeep;
        gRightKeyDown = false;
        std::fill(std::begin(gThumbKeyWasDown), std::end(gThumbKeyWasDown), false);
        gNow = 1000;
    }
    void TearDown() override {
        gPlatform = savedPlatform;
        gLiveTuning = LiveTuning{};
        RendererFixture::TearDown();
    }

    void StartRenderer() {
        WriteHands(ThumbHand(true), ThumbHand(false), kIni);
        ASSERT_TRUE(InitHandRenderer(device.get()));
        ASSERT_TRUE(gLiveTuning.on);
    }

    int Count(const std::string& prefix) const {
        int n = 0;
        for (const std::string& line : Lines()) {
            n += line.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return n;
    }

    int Reloads() const { return Count("Vesk hand settings reloaded."); }

    void PollAt(ULONGLONG tick) {
        gNow = tick;
        PollLiveTuning();
    }

    // One press of the right arrow: the thumb one step along x, written back.
    void TapRight() {
        gRightKeyDown = true;
        PollThumbHotkeys();
        gRightKeyDown = false;
        PollThumbHotkeys();
    }

    PlatformCalls savedPlatform{};
};

TEST_F(LiveTuningClock, AChangeIsAppliedOnceItHasStayedPutFor250Ms) {
    StartRenderer();
    ASSERT_TRUE(WriteFileBytes(folder.IniPath(), kEditedIni));
    PollAt(1099); // under 100 ms since the initialisation: not looked at
    EXPECT_FALSE(gLiveTuning.settings.pending);
    PollAt(1100);
    EXPECT_TRUE(gLiveTuning.settings.pending);
    PollAt(1300);
    PollAt(1349);
    EXPECT_EQ(Reloads(), 0) << "applied before it had stayed put for 250 ms";
    PollAt(1350);
    EXPECT_EQ(Reloads(), 0) << "looked at again under 100 ms after the last look";
    PollAt(1400);
    EXPECT_EQ(Reloads(), 1);
    EXPECT_FLOAT_EQ(gHandSettings.OffsetY, 0.02f);
    PollAt(1500);
    PollAt(2000);
    EXPECT_EQ(Reloads(), 1);
}

TEST_F(LiveTuningClock, AWriteWhileTheLastOneSettlesStartsTheWaitAgain) {
    StartRenderer();
    ASSERT_TRUE(WriteFileBytes(folder.IniPath(), "[Hands]\r\nLiveTuning=1\r\nOffsetY=0."));
    PollAt(1100);
    PollAt(1300);
    ASSERT_TRUE(WriteFileBytes(folder.IniPath(), kEditedIni));
    PollAt(1400); // the first step would have settled now
    PollAt(1600);
    EXPECT_EQ(Reloads(), 0);
    PollAt(1700);
    EXPECT_EQ(Reloads(), 1);
    EXPECT_FLOAT_EQ(gHandSettings.OffsetY, 0.02f);
}

// The keys' write-back is no edit of its own, but an outside edit on its way
// then (seen settling, or written since the last look) is applied whole.
TEST_F(LiveTuningClock, AnOutsideEditSeenSettlingWhenAThumbKeyIsPressedIsApplied) {
    StartRenderer();
    ASSERT_TRUE(WriteFileBytes(folder.IniPath(), kEditedIni));
    PollAt(1100);
    ASSERT_TRUE(gLiveTuning.settings.pending);
    TapRight();
    for (ULONGLONG tick = 1200; tick <= 2000; tick += 100) {
        PollAt(tick);
    }
    EXPECT_EQ(Reloads(), 1);
    EXPECT_FLOAT_EQ(gHandSettings.OffsetY, 0.02f);
    EXPECT_FLOAT_EQ(gHandSettings.ThumbOffsetX, kThumbStep);
}

TEST_F(LiveTuningClock, AnOutsideEditNotYetSeenWhenAThumbKeyIsPressedIsApplied) {
    StartRenderer();
    ASSERT_TRUE(WriteFileBytes(folder.IniPath(), kEditedIni));
    TapRight();
    for (ULONGLONG tick = 1100; tick <= 2000; tick += 100) {
        PollAt(tick);
    }
    EXPECT_EQ(Reloads(), 1);
    EXPECT_FLOAT_EQ(gHandSettings.OffsetY, 0.02f);
    EXPECT_FLOAT_EQ(gHandSettings.ThumbOffsetX, kThumbStep);
}

TEST_F(LiveTuningClock, TwoHundredHandFileReloadsGiveBackTheirObjectsAndMemory) {
    StartRenderer();
    constexpr int kCycles = 200;
    constexpr int kEarlyCycle = 20;
    ProcessFigures early;
    ULONG earlyDeviceReferences = 0;
    for (int cycle = 1; cycle <= kCycles && !HasFailure(); ++cycle) {
        HandMesh left = ThumbHand(true);
        left.width = left.height = 256; // 256 KiB of texels, new bytes each time
        left.pixels.assign(size_t(256) * 256 * 4, uint8_t(cycle));
        ASSERT_TRUE(WriteHandFile(folder.DataFolder() + L"\\vesk_tl.tvh", left));
        PollAt(gNow + 100);
        PollAt(gNow + 300);
        ASSERT_EQ(Count(kFilesReloaded), cycle);
        if (cycle == kEarlyCycle) {
            scene.Finish();
            earlyDeviceReferences = RefCount(scene.device);
            early = MeasureProcess();
        }
    }
    scene.Finish();
    ProcessFigures late = MeasureProcess();
    std::printf("cycle %d: %s\ncycle %d: %s\n", kEarlyCycle, Describe(early).c_str(), kCycles,
                Describe(late).c_str());
    EXPECT_EQ(RefCount(scene.device), earlyDeviceReferences);
    EXPECT_EQ(device->addRefs - device->releases, 1) << "the renderer's own reference only";
    // One hand's texels a cycle would add 45 MiB in the time between.
    EXPECT_LE(late.committedPrivate, early.committedPrivate + 4 * 1024 * 1024);
    EXPECT_LE(late.handlesOpen, early.handlesOpen + 8);
}

} // namespace
