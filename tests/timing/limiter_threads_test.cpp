#include "controller_scene.h"
#include "game_code.h"
#include "game_threads.h"
#include "timing_lines.h"

#include "timing/controller_shutdown.h"
#include "timing/frame_rate_controller.h"
#include "timing/limiter_patch.h"
#include "timing/thread_freeze.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

std::atomic<uint64_t> gSpins{0};
std::atomic<bool> gStopSpinning{false};

DWORD WINAPI CountSpins(void*) {
    while (!gStopSpinning) {
        ++gSpins;
    }
    return 0;
}

TEST(ThreadFreeze, HoldsEveryOtherThreadUntilTheThaw) {
    HANDLE spinner = CreateThread(nullptr, 0, &CountSpins, nullptr, 0, nullptr);
    ASSERT_TRUE(WaitFor([] { return gSpins.load() > 0; }));
    FrozenThreads frozen;
    ASSERT_TRUE(FreezeOtherThreads(&frozen, nullptr));
    uint64_t before = gSpins;
    Sleep(30);
    uint64_t after = gSpins;
    FrozenThreads second;
    bool nested = FreezeOtherThreads(&second, nullptr);
    DWORD held = frozen.suspended;
    ThawThreads(&frozen);

    EXPECT_EQ(before, after) << "the spinner ran while held";
    EXPECT_FALSE(nested) << "one freezer at a time";
    EXPECT_GE(held, 1u);
    uint64_t thawed = gSpins;
    Sleep(30);
    EXPECT_GT(gSpins.load(), thawed) << "resumed";
    EXPECT_EQ(SuspendThread(spinner), 0u) << "no suspension left behind";
    ResumeThread(spinner);
    gStopSpinning = true;
    WaitForSingleObject(spinner, INFINITE);
    CloseHandle(spinner);

    FrozenThreads again;
    EXPECT_TRUE(FreezeOtherThreads(&again, nullptr)) << "free again after the thaw";
    ThawThreads(&again);
}

enum class Rewrite { Apply, Restore, Shutdown };

struct ParkCase {
    const char* name;
    Rewrite rewrite;
    int parkedAt; // offset in the limiter site
    int expectedAt;
};

void PrintTo(const ParkCase& c, std::ostream* os) {
    *os << c.name;
}

const ParkCase kParkCases[] = {
    {"RestoreMovesOnFromNop1", Rewrite::Restore, 1, 7},
    {"RestoreMovesOnFromNop2", Rewrite::Restore, 2, 7},
    {"RestoreMovesOnFromNop3", Rewrite::Restore, 3, 7},
    {"RestoreMovesOnFromNop4", Rewrite::Restore, 4, 7},
    {"RestoreMovesOnFromNop5", Rewrite::Restore, 5, 7},
    {"RestoreMovesOnFromNop6", Rewrite::Restore, 6, 7},
    {"RestoreLeavesTheFirstNop", Rewrite::Restore, 0, 0},
    {"RestoreLeavesTheEnd", Rewrite::Restore, 7, 7},
    {"ShutdownMovesOnFromNop4", Rewrite::Shutdown, 4, 7},
    {"ApplyLeavesTheInstructionStart", Rewrite::Apply, 0, 0},
    {"ApplyLeavesTheEnd", Rewrite::Apply, 7, 7},
};

class ParkedThread : public ControllerScene, public testing::WithParamInterface<ParkCase> {
  public:
    static DWORD64 Rip(HANDLE thread) {
        CONTEXT context = {};
        context.ContextFlags = CONTEXT_CONTROL;
        GetThreadContext(thread, &context);
        return context.Rip;
    }
};

// A game thread stopped by the system between two of the NOPs would resume in
// the middle of the game's instruction once it is written back: the rewrite
// moves it on to the end of the site.
TEST_P(ParkedThread, StandsOnAnInstructionBoundaryAfterTheRewrite) {
    const ParkCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Load(SceneSetup{}));
    ASSERT_EQ(Arm(), 2);
    if (c.rewrite != Rewrite::Apply) {
        OpenGate();
        TickEvery(kStart, kStart + 500);
        ASSERT_TRUE(SiteIsNops());
    }
    gSpinnerRunning = 0;
    HANDLE thread = CreateThread(nullptr, 0, &SpinWithoutStack, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(WaitFor([] { return gSpinnerRunning != 0; }));
    ASSERT_NE(SuspendThread(thread), static_cast<DWORD>(-1));
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_CONTROL;
    ASSERT_TRUE(GetThreadContext(thread, &context));
    auto site = reinterpret_cast<DWORD64>(Site());
    context.Rip = site + c.parkedAt;
    ASSERT_TRUE(SetThreadContext(thread, &context));
    ASSERT_EQ(Rip(thread), site + c.parkedAt);

    switch (c.rewrite) {
    case Rewrite::Apply:
        ASSERT_TRUE(ApplyLimiterPatch());
        break;
    case Rewrite::Restore:
        ASSERT_TRUE(RestoreLimiterPatch());
        break;
    case Rewrite::Shutdown:
        ShutdownController(false);
        break;
    }
    EXPECT_EQ(c.rewrite == Rewrite::Apply, SiteIsNops());
    EXPECT_EQ(Rip(thread), site + c.expectedAt);

    // It runs the rest of the site and returns to its start as from its routine.
    ResumeThread(thread);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
}

INSTANTIATE_TEST_SUITE_P(LimiterSite, ParkedThread, testing::ValuesIn(kParkCases),
                         [](const testing::TestParamInfo<ParkCase>& info) {
                             return std::string(info.param.name);
                         });

// Game threads, a watcher of the site's bytes, and the controller patching and
// restoring the site again and again on a busy machine.
std::atomic<bool> gStopWatcher{false};
std::atomic<uint64_t> gSiteLooks{0};
std::atomic<uint64_t> gTornLooks{0};
const uint8_t* gWatchedSite = nullptr;
const uint8_t* gOriginalBytes = nullptr;

// One aligned 16-byte load: the watcher's own look cannot be cut in two by a
// suspension, as seven byte loads could.
void LookAtSite(uint8_t bytes[7]) {
    auto site = reinterpret_cast<uintptr_t>(gWatchedSite);
    alignas(16) uint8_t block[16];
    asm volatile("movdqa (%1), %%xmm0\n\tmovdqa %%xmm0, (%0)"
                 :
                 : "r"(block), "r"(site & ~uintptr_t{15})
                 : "xmm0", "memory");
    std::copy(block + (site & 15), block + (site & 15) + 7, bytes);
}

DWORD WINAPI WatchSite(void*) {
    while (!gStopWatcher) {
        uint8_t bytes[7];
        LookAtSite(bytes);
        bool nops = std::all_of(bytes, bytes + 7, [](uint8_t b) { return b == 0x90; });
        bool original = std::equal(bytes, bytes + 7, gOriginalBytes);
        if (!nops && !original) {
            ++gTornLooks;
        }
        ++gSiteLooks;
    }
    return 0;
}

class SiteUnderGameThreads : public ControllerScene {};

TEST_F(SiteUnderGameThreads, RunTheSiteSafelyWhileItIsPatchedAndRestoredManyTimes) {
    ASSERT_NO_FATAL_FAILURE(Load(SceneSetup{}));
    ASSERT_EQ(Arm(), 2);
    NewLines();
    gWatchedSite = Site();
    ASSERT_LE(reinterpret_cast<uintptr_t>(Site()) % 16, 9u) << "the site fits one aligned block";
    gOriginalBytes = row().unpatchedInstruction.data();
    GameThreads gameThreads(game, row().exeSizeOfImage, GameAt(row().signatureRva));
    gameThreads.Start(std::clamp(std::thread::hardware_concurrency(), 4u, 12u), 1);
    HANDLE watcher = CreateThread(nullptr, 0, &WatchSite, nullptr, 0, nullptr);

    // No early return: the threads are stopped before the game image goes away.
    constexpr int kCycles = 80;
    int rewrites = 0;
    for (int cycle = 0; cycle < kCycles && !HasFailure(); ++cycle) {
        const uint64_t t = kStart + 10000ull * cycle;
        SetArea(100 + 2 * cycle);
        SetFirstPerson(true);
        OpenGate();
        TickEvery(t, t + 500); // 60 FPS (first cycle: the patch), hand-off ready
        EXPECT_TRUE(SiteIsNops()) << "cycle " << cycle;
        SetTransition(1);
        Tick(t + 505); // area hand-off: restored
        EXPECT_TRUE(SiteIsOriginal()) << "cycle " << cycle;
        SetTransition(0);
        SetFirstPerson(false);
        SetArea(101 + 2 * cycle);
        TickEvery(t + 510, t + 4510); // stable: first person given back
        Tick(t + 4515);               // 60 FPS again: patched
        EXPECT_TRUE(SiteIsNops()) << "cycle " << cycle;
        SetCameraType(1);
        Tick(t + 4520); // a cutscene: 30 FPS, the NOPs kept
        SetCameraType(0);
        rewrites += cycle == 0 ? 3 : 2;
        Sleep(cycle % 10 == 0 ? 1 : 0); // let the game threads reach every byte of the site
    }
    gameThreads.Stop();
    gStopWatcher = true;
    WaitForSingleObject(watcher, INFINITE);
    CloseHandle(watcher);

    EXPECT_EQ(gameThreads.Faults(), 0);
    EXPECT_EQ(gTornLooks.load(), 0u) << "of " << gSiteLooks.load() << " looks at the site";
    EXPECT_GT(gSiteLooks.load(), 0u);
    for (unsigned i = 0; i < gameThreads.Count(); ++i) {
        EXPECT_GT(gameThreads.Runs(i), 0u) << "game thread " << i;
    }
    std::vector<std::string> lines = NewLines();
    ASSERT_EQ(lines.size(), 5u * kCycles);
    EXPECT_EQ(lines[0], kEnabledLine);
    EXPECT_EQ(lines[1], kHandoffDetectedLine);
    EXPECT_EQ(lines[2], kHandoffResumedLine);
    EXPECT_EQ(lines[3], kEnabledLine);
    EXPECT_EQ(lines[4], kFlatscreenDisabledLine);
    EXPECT_EQ(gProtectCalls, 2 * rewrites);
}

} // namespace
