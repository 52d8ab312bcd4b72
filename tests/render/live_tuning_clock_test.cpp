#include "hands/allocation_counter.h"
#include "process_figures.h"
#include "renderer_fixture.h"
#include "test_hands.h"

#include "config/hand_settings.h"
#include "hands/hand_meshes.h"
#include "module/platform.h"
#include "render/live_tuning.h"
#include "render/renderer_init.h"
#include "render/renderer_state.h"
#include "render/thumb_hotkeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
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

    // An outside edit, a thumb key pressed while it is on its way, then looks
    // for a second: the edit and the press both count.
    void ExpectEditWithAPressApplied(bool seenFirst) {
        StartRenderer();
        ASSERT_TRUE(WriteFileBytes(folder.IniPath(), kEditedIni));
        if (seenFirst) {
            PollAt(1100);
            ASSERT_TRUE(gLiveTuning.settings.pending);
        }
        TapRight();
        for (ULONGLONG tick = 1200; tick <= 2000; tick += 100) {
            PollAt(tick);
        }
        EXPECT_EQ(Reloads(), 1);
        EXPECT_FLOAT_EQ(gHandSettings.OffsetY, 0.02f);
        EXPECT_FLOAT_EQ(gHandSettings.ThumbOffsetX, kThumbStep);
    }

    // A look with the n-th allocation from now failing. A shortage before the
    // reload began leaves the change pending, for the next look.
    void PollWithAllocationFailing(ULONGLONG tick, int n) {
        gNow = tick;
        FailAllocationNumber(n);
        try {
            PollLiveTuning();
        } catch (const std::bad_alloc&) {
        }
        FailAllocationNumber(0);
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
    ExpectEditWithAPressApplied(true);
}

TEST_F(LiveTuningClock, AnOutsideEditNotYetSeenWhenAThumbKeyIsPressedIsApplied) {
    ExpectEditWithAPressApplied(false);
}

// Every value of the settings that an edit changes, from the round number.
std::string EditOfEveryValue(int round) {
    char text[400];
    std::snprintf(text, sizeof text,
                  "[Hands]\r\nLiveTuning=1\r\nScalePercent=%d\r\nOffsetX=%.3f\r\n"
                  "OffsetY=%.3f\r\nOffsetZ=%.3f\r\nRotateX=%d\r\nRotateY=%d\r\nRotateZ=%d\r\n"
                  "ThumbAngleOffset=%.1f\r\nThumbOffsetX=%.3f\r\nThumbOffsetY=%.3f\r\n"
                  "ThumbOffsetZ=%.4f\r\n",
                  100 + round, 0.001 * round, 0.002 * round, 0.003 * round, round, 90 + round,
                  2 * round, 0.5 * round, 0.001 * round, -0.001 * round, 0.0005 * round);
    return text;
}

int ValuesChanged(const HandSettings& a, const HandSettings& b) {
    const float left[] = {a.Scale,        a.OffsetX,      a.OffsetY,     a.OffsetZ,
                          a.RotateX,      a.RotateY,      a.RotateZ,     a.ThumbAngleOffset,
                          a.ThumbOffsetX, a.ThumbOffsetY, a.ThumbOffsetZ};
    const float right[] = {b.Scale,        b.OffsetX,      b.OffsetY,     b.OffsetZ,
                           b.RotateX,      b.RotateY,      b.RotateZ,     b.ThumbAngleOffset,
                           b.ThumbOffsetX, b.ThumbOffsetY, b.ThumbOffsetZ};
    int changed = 0;
    for (size_t i = 0; i < std::size(left); ++i) {
        changed += left[i] != right[i] ? 1 : 0;
    }
    return changed;
}

// Out of memory while the INI is read again: the values in use stay, all of
// them, and so do the hands posed with them.
TEST_F(LiveTuningClock, AnAllocationFailingDuringASettingsReloadLeavesEveryValueAsItWas) {
    StartRenderer();
    int applied = 0;
    int keptWhole = 0;
    for (int round = 1; round <= 60 && !HasFailure(); ++round) {
        SCOPED_TRACE("allocation " + std::to_string(round));
        ASSERT_TRUE(WriteFileBytes(folder.IniPath(), EditOfEveryValue(round)));
        PollAt(gNow + 100);
        ASSERT_TRUE(gLiveTuning.settings.pending);
        const HandSettings before = gHandSettings;
        const std::vector<VertexPT> leftBefore = gLeftHandMesh.vertices;
        PollWithAllocationFailing(gNow + 300, round);
        const int changed = ValuesChanged(before, gHandSettings);
        if (changed == 0) {
            ++keptWhole;
            EXPECT_EQ(std::memcmp(leftBefore.data(), gLeftHandMesh.vertices.data(),
                                  leftBefore.size() * sizeof(VertexPT)),
                      0)
                << "the hand was posed with other values";
        } else {
            ++applied;
            EXPECT_EQ(changed, 11) << "a reload that failed half-way kept a part of the edit";
        }
    }
    EXPECT_GT(keptWhole, 0);
    EXPECT_GT(applied, 0);
}

// Out of memory while the new hand files are read and posed: the hands in use
// stay and the failure is told, as for a broken file.
TEST_F(LiveTuningClock, AnAllocationFailingDuringAHandFileReloadKeepsTheHandsWithOneLine) {
    StartRenderer();
    int reloaded = 0;
    int refused = 0;
    for (int round = 1; round <= 40 && !HasFailure(); ++round) {
        SCOPED_TRACE("allocation " + std::to_string(round));
        HandMesh left = ThumbHand(true);
        left.vertices[0].uv[0] = float(round) / 64.0f; // new bytes each round
        left.restVertices = left.vertices;
        ASSERT_TRUE(WriteHandFile(folder.DataFolder() + L"\\vesk_tl.tvh", left));
        PollAt(gNow + 100);
        ID3D11Buffer* const vertexBuffer = gLeftHandMesh.vertexBuffer;
        PollWithAllocationFailing(gNow + 300, round);
        PollAt(gNow + 100);
        // A line of a reload that worked may be lost to the shortage itself.
        if (gLeftHandMesh.vertexBuffer != vertexBuffer) {
            ++reloaded;
        } else if (Count("Could not reload the Vesk hand cache files;") == refused + 1) {
            ++refused;
        } else {
            // Past the reading and the posing the shortage strikes the test's own
            // device wrapper, which allocates; a real device throws nothing.
            EXPECT_GT(refused, 0) << "the hands stayed with no word why";
            break;
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(reloaded, 0);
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
