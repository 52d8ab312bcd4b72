#include "controller_scene.h"
#include "busy_game_process.h"
#include "game_threads.h"
#include "site_watcher.h"
#include "timing_lines.h"

#include "timing/frame_rate_controller.h"
#include "timing/limiter_patch.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

// Game threads run the signature and the limiter instruction without pause
// while the controller switches 60 FPS on and off thousands of times: through
// cutscenes (the NOPs stay) and through area hand-offs (the game's bytes go
// back, and the NOPs come again on the next enabling).

namespace {

struct Switches {
    int toggles = 0;
    int rewrites = 0;
    size_t lines = 0;
};

class LimiterToggles : public ControllerScene {
  public:
    // On with the patch, `cutscenes` times off and on with the NOPs kept, then
    // off through an area hand-off, which restores the site; first person comes
    // back four seconds later in the new area.
    void Cycle(int cycle, int cutscenes, const GameThreads& gameThreads, uint64_t& t,
               Switches& done);
};

void LimiterToggles::Cycle(int cycle, int cutscenes, const GameThreads& gameThreads, uint64_t& t,
                           Switches& done) {
    SetArea(0xA000 + cycle);
    SetFirstPerson(true);
    OpenGate();
    Tick(t);
    Tick(t += 500); // on; hand-off ready
    ASSERT_TRUE(SiteIsNops());
    ASSERT_TRUE(gameThreads.RanAgain(2));
    ASSERT_TRUE(FlagsAt60()) << "the game cleared frame flag 1 through the NOPs";
    ++done.toggles;
    ++done.rewrites;
    for (int k = 0; k < cutscenes; ++k) {
        SetCameraType(1 + k);
        Tick(t += 5); // off, NOPs kept
        ASSERT_TRUE(FlagsClear() && SiteIsNops());
        SetCameraType(0);
        Tick(t += 5);
        Tick(t += 500); // on again, nothing rewritten
        ASSERT_TRUE(FlagsAt60());
        done.toggles += 2;
    }
    SetTransition(1);
    Tick(t += 5); // the hand-off: off, site restored
    ASSERT_TRUE(SiteIsOriginal());
    ++done.toggles;
    ++done.rewrites;
    // The game's own instruction runs again: it clears the flag set here.
    *GameAt(row().frameFlag1Rva) = 1;
    ASSERT_TRUE(gameThreads.RanAgain(2));
    ASSERT_EQ(*GameAt(row().frameFlag1Rva), 0) << "the restored instruction did not run";

    SetTransition(0);
    SetFirstPerson(false);
    SetArea(0xB000 + cycle);
    Tick(t += 5);
    Tick(t += 4000); // stable in the new area: first person given back
    ASSERT_EQ(Intent(), 1);
    done.lines += 3 + 2 * cutscenes;
    t += 1000;
}

TEST_F(LimiterToggles, GameThreadsRunTheSiteThroughThousandsOfSwitches) {
    ASSERT_NO_FATAL_FAILURE(Load(SceneSetup{}));
    ASSERT_EQ(Arm(), 2);
    NewLines();
    *CoreAt(row().firstPersonIntentRva) = 1;
    GameThreads gameThreads(game, row().exeSizeOfImage, GameAt(row().signatureRva));
    gameThreads.Start(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u));

    constexpr int kCycles = 150;
    Switches done;
    uint64_t t = kStart;
    for (int cycle = 0; cycle < kCycles && !HasFailure(); ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        Cycle(cycle, 4 + cycle % 5, gameThreads, t, done);
    }
    gameThreads.Stop();
    ASSERT_FALSE(HasFailure());

    std::printf("%d switches of 60 FPS, %d rewrites of the site, %u game threads, %llu runs of "
                "the site\n",
                done.toggles, done.rewrites, gameThreads.Count(),
                static_cast<unsigned long long>(gameThreads.TotalRuns()));
    EXPECT_GE(done.toggles, 2000);
    EXPECT_EQ(gameThreads.Faults(), 0);
    EXPECT_EQ(gProtectCalls, 2 * done.rewrites);
    std::vector<std::string> log = NewLines();
    EXPECT_EQ(log.size(), done.lines);
    EXPECT_EQ(std::count(log.begin(), log.end(), kHandoffDetectedLine), kCycles);
}

// The site itself switched 100,000 times, as fast as the controller can, in a
// busy process: game threads running it, a thread starting short-lived threads
// as fast as it can, 1,100 idle threads, and the game raising and handling its
// own exceptions. No game thread is stopped for a switch, none faults, every
// look at the site finds one of its two forms (or the breakpoint during a
// write), and every exception of the game reaches its handler as raised.
TEST_F(LimiterToggles, TheSiteSwitchesAHundredThousandTimesInABusyProcess) {
    ASSERT_NO_FATAL_FAILURE(Load(SceneSetup{}));
    ASSERT_EQ(Arm(), 2);
    ASSERT_LE(reinterpret_cast<uintptr_t>(Site()) % 16, 9u) << "the site fits one aligned block";
    GameThreads gameThreads(game, row().exeSizeOfImage, GameAt(row().signatureRva));
    gameThreads.Start(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u), 1);
    BusyGameProcess busy(1100);
    SiteWatcher watcher(Site(), row().unpatchedInstruction.data());

    constexpr int kSwitches = 100000;
    int switches = 0;
    ULONGLONG start = GetTickCount64();
    for (; switches < kSwitches; switches += 2) {
        if (!ApplyLimiterPatch() || !RestoreLimiterPatch()) {
            break;
        }
    }
    ULONGLONG elapsed = GetTickCount64() - start;
    bool ranAfter = gameThreads.RanAgain(2);
    gameThreads.Stop();
    watcher.Stop();
    uint64_t raised = busy.ExceptionsRaised();
    bool allIdle = busy.AllIdleThreadsStarted();
    busy.Stop();

    std::printf("%d switches in %llu ms; %llu runs of the site, %llu threads started, %llu "
                "exceptions of the game, %llu looks at the site (%llu at the breakpoint)\n",
                switches, static_cast<unsigned long long>(elapsed),
                static_cast<unsigned long long>(gameThreads.TotalRuns()),
                static_cast<unsigned long long>(busy.ThreadsStarted()),
                static_cast<unsigned long long>(raised),
                static_cast<unsigned long long>(watcher.Looks()),
                static_cast<unsigned long long>(watcher.BreakpointLooks()));
    EXPECT_EQ(switches, kSwitches);
    EXPECT_TRUE(allIdle);
    EXPECT_TRUE(ranAfter) << "the game threads still run the site";
    EXPECT_EQ(gameThreads.Faults(), 0);
    EXPECT_EQ(watcher.TornLooks(), 0u) << "of " << watcher.Looks() << " looks at the site";
    EXPECT_GT(busy.ThreadsStarted(), 0u);
    EXPECT_GT(raised, 0u);
    EXPECT_EQ(busy.ExceptionsHandled(), busy.ExceptionsRaised());
    EXPECT_EQ(busy.ExceptionsAltered(), 0u);
    EXPECT_TRUE(SiteIsOriginal());
}

} // namespace
