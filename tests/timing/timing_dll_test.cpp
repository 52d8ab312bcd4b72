#include "game_threads.h"
#include "loaded_game.h"
#include "loader_lock.h"
#include "scenario.h"
#include "synthetic_titles.h"
#include "timing_lines.h"
#include "trace_callers.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

// The real DLL, loaded from a scenario folder beside the synthetic game and VR
// core, with its own worker thread ticking on real time.

namespace {

using TraceFn = TraceCallers::TraceFn;

class TimingDll : public testing::Test {
  public:
    void SetUp() override { ASSERT_TRUE(CopyLibraryInto(folder.path)); }
    void TearDown() override {
        if (library != nullptr) {
            FreeLibrary(library);
        }
    }

    // "Tovarra II" and its VR core, with the native camera.
    void LoadGame(bool withExport) {
        exportMode = withExport;
        ASSERT_TRUE(game.Load(folder.path, withExport));
    }
    void LoadLibraryCopy() {
        library = LoadFrom(folder.path, L"TovarraVRHands.dll");
        ASSERT_NE(library, nullptr) << GetLastError();
        trace = reinterpret_cast<TraceFn>(
            reinterpret_cast<void*>(GetProcAddress(library, "TraceXInputState")));
        ASSERT_NE(trace, nullptr);
    }
    void Unload() {
        ASSERT_TRUE(FreeLibrary(library));
        library = nullptr;
        trace = nullptr;
    }

    std::vector<std::string> Log() const { return ReadLogLines(folder.LogPath()); }
    std::vector<std::string> ArmingLines() const {
        std::vector<std::string> lines{ArmedLine("Tovarra II")};
        if (exportMode) {
            lines.push_back(kBridgeLine);
        }
        return lines;
    }

    ScenarioFolder folder;
    LoadedGame game;
    HMODULE library = nullptr;
    TraceFn trace = nullptr;
    bool exportMode = false;
    uint8_t padState[16] = {};
};

class BothModes : public TimingDll, public testing::WithParamInterface<bool> {};

TEST_P(BothModes, SixtyAfterSustainedGameplayThirtyForACutsceneAndAQuietUnload) {
    ASSERT_NO_FATAL_FAILURE(LoadGame(GetParam()));
    game.SetGameplay(true);
    game.SetCameraType(0);
    ASSERT_NO_FATAL_FAILURE(LoadLibraryCopy());
    ASSERT_TRUE(WaitFor([this] { return game.AtSixty(); }));
    std::vector<std::string> expected = ArmingLines();
    expected.push_back(kEnabledLine);
    ASSERT_TRUE(WaitFor([&] { return Log() == expected; })) << "log: " << Log().size();

    game.SetCameraType(1); // a cutscene
    ASSERT_TRUE(WaitFor([this] { return game.FrameFlags() == std::vector<uint8_t>{0, 0, 0}; }));
    expected.push_back(kFlatscreenDisabledLine);
    ASSERT_TRUE(WaitFor([&] { return Log() == expected; }));
    EXPECT_TRUE(game.SiteIsNops()) << "kept across the hand-off";

    game.SetCameraType(0);
    ASSERT_TRUE(WaitFor([this] { return game.AtSixty(); }));
    expected.push_back(kEnabledLine);
    ASSERT_TRUE(WaitFor([&] { return Log() == expected; }));

    ASSERT_NO_FATAL_FAILURE(Unload());
    EXPECT_TRUE(game.GameRestored());
    Sleep(100);
    EXPECT_TRUE(game.GameRestored()) << "nothing ticks after the unload";
    EXPECT_EQ(Log(), expected) << "nothing logged at shutdown";
}

INSTANTIATE_TEST_SUITE_P(TimingDll, BothModes, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ExportMode" : "FixedLocations");
                         });

// While this thread holds the loader lock the worker cannot arm; only a call
// from this thread can, and only for user index 0 with a state record.
TEST_F(TimingDll, TraceXInputStateArmsOnlyForUserZeroWithAState) {
    ASSERT_NO_FATAL_FAILURE(LoadGame(false));
    HeldLoaderLock held = TakeLoaderLock();
    LoadLibraryCopy();
    if (trace != nullptr) {
        for (int i = 0; i < 20; ++i) {
            trace(1, padState);
            trace(2, padState);
            trace(3, padState);
            trace(0, nullptr);
            Sleep(1);
        }
    }
    bool quiet = GetFileAttributesW(folder.LogPath().c_str()) == INVALID_FILE_ATTRIBUTES;
    if (trace != nullptr) {
        trace(0, padState); // arms on this thread, at once
    }
    std::vector<std::string> lines = Log();
    GiveBackLoaderLock(held);
    ASSERT_NE(trace, nullptr);
    EXPECT_TRUE(quiet) << "nothing happened for the ignored calls, not even arming";
    EXPECT_EQ(lines, ArmingLines());
    Sleep(50);
    EXPECT_EQ(Log(), ArmingLines()) << "armed once";
}

// The worker and several callers reach the arming together, load after load.
TEST_F(TimingDll, ArmsOnceWhenTheWorkerAndCallersRace) {
    ASSERT_NO_FATAL_FAILURE(LoadGame(true));
    game.SetGameplay(false);
    constexpr int kCycles = 6;
    constexpr int kCallers = 6;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        std::atomic<TraceFn> published{nullptr};
        std::atomic<bool> stop{false};
        std::atomic<int> calls{0};
        std::vector<std::thread> callers;
        for (int i = 0; i < kCallers; ++i) {
            callers.emplace_back([&] {
                uint8_t state[16] = {};
                while (!stop) {
                    if (TraceFn fn = published.load()) {
                        fn(0, state);
                        ++calls;
                    }
                }
            });
        }
        size_t before = Log().size();
        HeldLoaderLock held = TakeLoaderLock();
        LoadLibraryCopy();
        published = trace;
        Sleep(20); // every caller is turned away while the lock is held
        GiveBackLoaderLock(held);
        ASSERT_TRUE(WaitFor([&] { return Log().size() >= before + 2 && calls > 1000; }));
        Sleep(20);
        stop = true;
        for (std::thread& caller : callers) {
            caller.join();
        }
        std::vector<std::string> lines = Log();
        ASSERT_EQ(std::vector<std::string>(lines.begin() + before, lines.end()), ArmingLines())
            << "cycle " << cycle;
        ASSERT_NO_FATAL_FAILURE(Unload());
    }
}

// The VR core keeps calling while the library is loaded and unloaded at 60 FPS,
// and the game's own threads keep running the limiter site.
TEST_F(TimingDll, LoadUnloadCyclesAtSixtyWithCallersRunning) {
    ASSERT_NO_FATAL_FAILURE(LoadGame(false));
    game.SetGameplay(true);
    TraceCallers callers;
    callers.Start(4);
    GameThreads gameThreads(game.game, game.Row().exeSizeOfImage,
                            game.GameAt(game.Row().signatureRva));
    gameThreads.Start(2); // edi 0: the game clears frame flag 1 unless patched out
    constexpr int kCycles = 8;
    for (int cycle = 0; cycle < kCycles && !HasFatalFailure(); ++cycle) {
        size_t before = Log().size();
        callers.Exclusive([&] {
            LoadLibraryCopy();
            callers.Publish(library);
        });
        EXPECT_TRUE(WaitFor([this] { return game.AtSixty(); })) << "cycle " << cycle;
        Sleep(cycle * 7 % 40);

        bool restored = false;
        callers.Exclusive([&] {
            callers.Publish(nullptr);
            Unload();
            restored = game.GameRestored();
        });
        EXPECT_TRUE(restored) << "cycle " << cycle;
        std::vector<std::string> lines = Log();
        std::vector<std::string> expected = ArmingLines();
        expected.push_back(kEnabledLine);
        EXPECT_EQ(std::vector<std::string>(lines.begin() + before, lines.end()), expected)
            << "cycle " << cycle;
    }
    callers.Stop();
    gameThreads.Stop();
    EXPECT_TRUE(game.GameRestored());
    EXPECT_EQ(gameThreads.Faults(), 0);
}

} // namespace
