#include "controller_scene.h"
#include "game_code.h"
#include "game_threads.h"
#include "site_watcher.h"
#include "timing_lines.h"

#include "timing/controller_shutdown.h"
#include "timing/frame_rate_controller.h"
#include "timing/limiter_patch.h"
#include "timing/site/site.h"

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <thread>
#include <vector>

namespace {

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
    {"RestoreLeavesTheInstructionStart", Rewrite::Restore, 0, 0},
    {"RestoreLeavesTheEnd", Rewrite::Restore, 7, 7},
    {"ShutdownLeavesTheInstructionStart", Rewrite::Shutdown, 0, 0},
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

// Each form of the site is one instruction, so a thread the system stopped
// stands before or after it, never inside: the rewrite leaves it where it is,
// and it goes on from there.
TEST_P(ParkedThread, StaysOnItsInstructionBoundaryThroughTheRewrite) {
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

// A game thread that reaches the site while the writer stands between two of
// its steps meets the breakpoint and is held there; once the write is done it
// runs the whole new instruction. The instruction's effect shows which one ran:
// the game's writes the thread's edi into frame flag 1, the NOP does nothing.
struct BreakpointCase {
    const char* name;
    Rewrite rewrite; // Apply or Restore
    int pausedAfterStep;
};

void PrintTo(const BreakpointCase& c, std::ostream* os) {
    *os << c.name;
}

const BreakpointCase kBreakpointCases[] = {
    {"ApplyAfterTheBreakpoint", Rewrite::Apply, 1},
    {"ApplyAfterTheTail", Rewrite::Apply, 2},
    {"RestoreAfterTheBreakpoint", Rewrite::Restore, 1},
    {"RestoreAfterTheTail", Rewrite::Restore, 2},
};

constexpr uint32_t kParkedEdi = 0x5A;
const uint8_t* gBreakpointSite = nullptr;
std::atomic<int> gBreakpointsSeen{0};
std::atomic<int64_t> gReportedRip{-1}; // relative to the site

// Ahead of the library's handler (registered during the write, after the write
// has put the library's first again): sees the breakpoint and passes it on.
LONG CALLBACK SeeBreakpoint(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode == EXCEPTION_BREAKPOINT &&
        info->ExceptionRecord->ExceptionAddress == gBreakpointSite) {
        gReportedRip = static_cast<int64_t>(info->ContextRecord->Rip -
                                            reinterpret_cast<DWORD64>(gBreakpointSite));
        ++gBreakpointsSeen;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

const uint8_t* gGameCode = nullptr;
int gPauseStep = 0;
HANDLE gParked = nullptr;
bool gHeldWhileWriting = false;
PVOID gSeer = nullptr;

DWORD WINAPI RunGameCodeOnce(void*) {
    CallGameCode(kParkedEdi, gGameCode);
    return 0;
}

// Each test starts from nothing seen, also when one program runs them all.
void ForgetEarlierParking() {
    gBreakpointsSeen = 0;
    gReportedRip = -1;
    gParked = nullptr;
    gHeldWhileWriting = false;
    gSeer = nullptr;
}

void ParkAThread(int step) {
    if (step != gPauseStep) {
        return;
    }
    gSeer = AddVectoredExceptionHandler(1, &SeeBreakpoint);
    gParked = CreateThread(nullptr, 0, &RunGameCodeOnce, nullptr, 0, nullptr);
    bool met = WaitFor([] { return gBreakpointsSeen.load() > 0; });
    Sleep(50); // a thread that was not held would finish in microseconds
    gHeldWhileWriting = met && WaitForSingleObject(gParked, 0) == WAIT_TIMEOUT;
}

class ParkedOnTheBreakpoint : public ControllerScene,
                              public testing::WithParamInterface<BreakpointCase> {};

TEST_P(ParkedOnTheBreakpoint, ResumesIntoTheWholeNewInstruction) {
    const BreakpointCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Load(SceneSetup{}));
    ASSERT_EQ(Arm(), 2);
    if (c.rewrite == Rewrite::Restore) {
        ASSERT_TRUE(ApplyLimiterPatch());
    }
    ForgetEarlierParking();
    gBreakpointSite = Site();
    gGameCode = GameAt(row().signatureRva);
    *GameAt(row().frameFlag1Rva) = 1;
    gPauseStep = c.pausedAfterStep;
    gSiteWriteStep = &ParkAThread;
    bool written = c.rewrite == Rewrite::Apply ? ApplyLimiterPatch() : RestoreLimiterPatch();
    gSiteWriteStep = nullptr;
    ASSERT_NE(gParked, nullptr);
    EXPECT_EQ(WaitForSingleObject(gParked, 10000), WAIT_OBJECT_0) << "resumed";
    CloseHandle(gParked);
    RemoveVectoredExceptionHandler(gSeer);

    EXPECT_TRUE(written);
    EXPECT_TRUE(gHeldWhileWriting) << "held at the breakpoint until the write was done";
    EXPECT_EQ(gBreakpointsSeen.load(), 1) << "resumed past the breakpoint, not onto it again";
    if (c.rewrite == Rewrite::Apply) {
        EXPECT_TRUE(SiteIsNops());
        EXPECT_EQ(*GameAt(row().frameFlag1Rva), 1) << "ran the NOP";
    } else {
        EXPECT_TRUE(SiteIsOriginal());
        EXPECT_EQ(*GameAt(row().frameFlag1Rva), kParkedEdi) << "ran the game's instruction";
    }
    int64_t rip = gReportedRip;
    std::printf("breakpoint reported at the site with the instruction pointer at site + %lld\n",
                static_cast<long long>(rip));
    EXPECT_TRUE(rip == 0 || rip == 1);
}

INSTANTIATE_TEST_SUITE_P(LimiterSite, ParkedOnTheBreakpoint, testing::ValuesIn(kBreakpointCases),
                         [](const testing::TestParamInfo<BreakpointCase>& info) {
                             return std::string(info.param.name);
                         });

// The unload lets go of the hold while a thread is still held in it (a tick
// stuck in its write, which the shutdown gave up waiting for): the handler is
// not the module's code and stays registered, so the thread still runs the
// whole new instruction once the write is done.
std::atomic<bool> gWriterReleased{false};
std::atomic<bool> gReleasedBeforeTheWrite{false};
HANDLE gReleaser = nullptr;

DWORD WINAPI ReleaseTheHold(void*) {
    ReleaseSiteHold();
    gReleasedBeforeTheWrite = !gWriterReleased.load();
    return 0;
}

void ParkAThreadAndReleaseTheHold(int step) {
    ParkAThread(step);
    if (step == gPauseStep) {
        gReleaser = CreateThread(nullptr, 0, &ReleaseTheHold, nullptr, 0, nullptr);
        WaitForSingleObject(gReleaser, 10000);
        gWriterReleased = true;
    }
}

class HoldReleasedUnderAHeldThread : public ControllerScene {};

TEST_F(HoldReleasedUnderAHeldThread, TheThreadStillRunsTheWholeNewInstruction) {
    ASSERT_NO_FATAL_FAILURE(Load(SceneSetup{}));
    ASSERT_EQ(Arm(), 2);
    ForgetEarlierParking();
    gWriterReleased = false;
    gReleasedBeforeTheWrite = false;
    gReleaser = nullptr;
    gBreakpointSite = Site();
    gGameCode = GameAt(row().signatureRva);
    *GameAt(row().frameFlag1Rva) = 1;
    gPauseStep = 1;
    gSiteWriteStep = &ParkAThreadAndReleaseTheHold;
    bool written = ApplyLimiterPatch();
    gSiteWriteStep = nullptr;
    ASSERT_NE(gParked, nullptr);
    ASSERT_NE(gReleaser, nullptr);
    EXPECT_EQ(WaitForSingleObject(gParked, 10000), WAIT_OBJECT_0) << "resumed";
    CloseHandle(gReleaser);
    CloseHandle(gParked);
    RemoveVectoredExceptionHandler(gSeer);

    EXPECT_TRUE(written);
    EXPECT_TRUE(gHeldWhileWriting);
    EXPECT_TRUE(gReleasedBeforeTheWrite) << "the hold was let go while a thread was held in it";
    EXPECT_EQ(gBreakpointsSeen.load(), 1);
    EXPECT_TRUE(SiteIsNops());
    EXPECT_EQ(*GameAt(row().frameFlag1Rva), 1) << "ran the NOP";
    EXPECT_FALSE(RestoreLimiterPatch()) << "no write once let go";
    EXPECT_TRUE(SiteIsNops());
}

// Game threads, a watcher of the site's bytes, and the controller patching and
// restoring the site again and again on a busy machine.
class SiteUnderGameThreads : public ControllerScene {};

TEST_F(SiteUnderGameThreads, RunTheSiteSafelyWhileItIsPatchedAndRestoredManyTimes) {
    ASSERT_NO_FATAL_FAILURE(Load(SceneSetup{}));
    ASSERT_EQ(Arm(), 2);
    NewLines();
    ASSERT_LE(reinterpret_cast<uintptr_t>(Site()) % 16, 9u) << "the site fits one aligned block";
    GameThreads gameThreads(game, row().exeSizeOfImage, GameAt(row().signatureRva));
    gameThreads.Start(std::clamp(std::thread::hardware_concurrency(), 4u, 12u), 1);
    SiteWatcher watcher(Site(), row().unpatchedInstruction.data());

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
    watcher.Stop();

    EXPECT_EQ(gameThreads.Faults(), 0);
    EXPECT_EQ(watcher.TornLooks(), 0u) << "of " << watcher.Looks() << " looks at the site";
    EXPECT_GT(watcher.Looks(), 0u);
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
