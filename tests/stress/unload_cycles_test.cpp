#include "game_threads.h"
#include "loaded_game.h"
#include "process_figures.h"
#include "scenario.h"
#include "synthetic_titles.h"
#include "timing_lines.h"
#include "trace_callers.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

// The real DLL loaded and unloaded again and again in one process, on real
// time: its worker ticks, the VR core's threads call TraceXInputState without
// pause and the game's threads run the limiter site, and every load reaches
// 60 FPS before it is unloaded.

namespace {

constexpr int kCycles = 200;
constexpr int kEarlyCycle = 10;

class UnloadCycles : public testing::Test {
  public:
    void SetUp() override {
        ASSERT_TRUE(CopyLibraryInto(folder.path));
        ASSERT_TRUE(game.Load(folder.path, false));
        game.SetGameplay(true);
    }

    void Cycle(int cycle, TraceCallers& callers);

    ScenarioFolder folder;
    LoadedGame game;
};

// One load at 60 FPS and its unload; the log must gain the two lines of a load.
void UnloadCycles::Cycle(int cycle, TraceCallers& callers) {
    const std::vector<std::string> cycleLines{ArmedLine("Tovarra II"), kEnabledLine};
    const size_t linesBefore = ReadLogLines(folder.LogPath()).size();
    HMODULE library = nullptr;
    bool published = false;
    callers.Exclusive([&] {
        library = LoadFrom(folder.path, L"TovarraVRHands.dll");
        published = library != nullptr && callers.Publish(library);
    });
    ASSERT_NE(library, nullptr) << GetLastError();
    ASSERT_TRUE(published);

    ASSERT_TRUE(WaitFor([this] { return game.AtSixty(); }));
    Sleep(cycle % 7); // the unload meets the worker at different points of its wait

    BOOL freed = FALSE;
    bool restored = false;
    bool gone = false;
    callers.Exclusive([&] {
        callers.Publish(nullptr);
        freed = FreeLibrary(library);
        restored = game.GameRestored();
        gone = GetModuleHandleW(L"TovarraVRHands.dll") == nullptr;
    });
    ASSERT_TRUE(freed);
    ASSERT_TRUE(restored);
    ASSERT_TRUE(gone) << "the module stayed loaded";
    std::vector<std::string> lines = ReadLogLines(folder.LogPath());
    ASSERT_EQ(
        std::vector<std::string>(lines.begin() + static_cast<ptrdiff_t>(linesBefore), lines.end()),
        cycleLines);
}

TEST_F(UnloadCycles, TwoHundredLoadsAtSixtyLeaveTheGameAndTheProcessAsTheyWere) {
    TraceCallers callers;
    callers.Start(2);
    GameThreads gameThreads(game.game, game.Row().exeSizeOfImage,
                            game.GameAt(game.Row().signatureRva));
    gameThreads.Start(2); // edi 0: the game clears frame flag 1 unless patched out
    ProcessFigures early;
    ProcessFigures late;
    for (int cycle = 1; cycle <= kCycles && !HasFailure(); ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        Cycle(cycle, callers);
        if (cycle == kEarlyCycle || cycle == kCycles) {
            Sleep(100); // the last worker ends its thread
            (cycle == kEarlyCycle ? early : late) = MeasureProcess();
        }
    }
    callers.Stop();
    gameThreads.Stop();
    ASSERT_FALSE(HasFailure());

    std::printf("cycle %d: %s\ncycle %d: %s\n%llu TraceXInputState calls\n", kEarlyCycle,
                Describe(early).c_str(), kCycles, Describe(late).c_str(),
                static_cast<unsigned long long>(callers.Calls()));
    EXPECT_TRUE(game.GameRestored());
    EXPECT_EQ(gameThreads.Faults(), 0);
    EXPECT_GT(early.handlesOpen, 0u) << "no handle of this process found";
    // One kernel object or one page per cycle would add 190 in the time between.
    EXPECT_LE(late.handleCount, early.handleCount + 16);
    EXPECT_LE(late.handlesOpen, early.handlesOpen + 16);
    EXPECT_LE(late.threads, early.threads + 2);
    EXPECT_LE(late.privateUsage, early.privateUsage + 2 * 1024 * 1024);
    EXPECT_LE(late.committedPrivate, early.committedPrivate + 2 * 1024 * 1024);
    EXPECT_LE(late.workingSetSize, early.workingSetSize + 4 * 1024 * 1024);
}

// Loads and unloads alone, in quick succession, without a game to arm for.
TEST(QuickUnloads, GiveBackTheMemoryOfEachLoad) {
    ScenarioFolder folder;
    ASSERT_TRUE(CopyLibraryInto(folder.path));
    ProcessFigures early;
    for (int cycle = 1; cycle <= 60; ++cycle) {
        HMODULE library = LoadFrom(folder.path, L"TovarraVRHands.dll");
        ASSERT_NE(library, nullptr) << "cycle " << cycle;
        // The worker has started (an unload before that turns it away, and its
        // trampoline's pages must then stay), and meets the unload before or
        // after its first tick.
        Sleep(6 + cycle % 5);
        ASSERT_TRUE(FreeLibrary(library)) << "cycle " << cycle;
        if (cycle == kEarlyCycle) {
            Sleep(50);
            early = MeasureProcess();
        }
    }
    Sleep(50);
    ProcessFigures late = MeasureProcess();
    std::printf("cycle %d: %s\ncycle 60: %s\n", kEarlyCycle, Describe(early).c_str(),
                Describe(late).c_str());
    // The C++ runtime's emergency pool alone is some 70 KiB per load.
    EXPECT_LE(late.committedPrivate, early.committedPrivate + 512 * 1024);
    EXPECT_LE(late.handlesOpen, early.handlesOpen + 8);
    EXPECT_LE(late.threads, early.threads + 2);
}

} // namespace
