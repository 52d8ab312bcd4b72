#include "controller_scene.h"
#include "game_threads.h"
#include "site_rivals.h"

#include "timing/controller_shutdown.h"
#include "timing/frame_rate_controller.h"
#include "timing/limiter_patch.h"
#include "timing/site/site.h"

#include <atomic>
#include <cstdio>

// The limiter site rewritten while the game's threads call it (the site is
// followed by a ret in the synthetic image), beside what else may live in a
// game's process: a thread that ends the writer in the middle of a write,
// another patcher changing the page's protection, a handler of the game's that
// skips breakpoints.

namespace {

constexpr unsigned kGameThreads = 4;

enum class Rewrite { Apply, Restore };

// The writer's thread ended between two steps of its write (an anti-cheat or
// watchdog ending foreign threads): the game's threads held at the breakpoint
// finish the write themselves and go on; the unload then restores the game
// without waiting out its bounds, as the ended tick's flags are taken over.
struct EndedWriterCase {
    const char* name;
    Rewrite rewrite;
    int endedAfterStep;
};

void PrintTo(const EndedWriterCase& c, std::ostream* os) {
    *os << c.name;
}

const EndedWriterCase kEndedWriterCases[] = {
    {"ApplyAfterTheBreakpoint", Rewrite::Apply, 1},
    {"ApplyAfterTheTail", Rewrite::Apply, 2},
    {"RestoreAfterTheBreakpoint", Rewrite::Restore, 1},
    {"RestoreAfterTheTail", Rewrite::Restore, 2},
};

int gEndAfterStep = 0;
HANDLE gWriterStopped = nullptr;

void StopForGood(int step) {
    if (step == gEndAfterStep) {
        SetEvent(gWriterStopped);
        Sleep(INFINITE);
    }
}

class EndedWriter : public ControllerScene, public testing::WithParamInterface<EndedWriterCase> {};

TEST_P(EndedWriter, HeldThreadsFinishTheWriteAndTheUnloadRestoresTheGame) {
    const EndedWriterCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Load(SceneSetup{}));
    ASSERT_EQ(Arm(), 2);
    // A game's code page is executable and readable only.
    DWORD previous = 0;
    ASSERT_TRUE(VirtualProtect(Site(), 1, PAGE_EXECUTE_READ, &previous));
    if (c.rewrite == Rewrite::Restore) {
        ASSERT_TRUE(ApplyLimiterPatch());
    }
    GameThreads gameThreads(game, row().exeSizeOfImage, Site());
    gameThreads.Start(kGameThreads);
    ASSERT_TRUE(gameThreads.RanAgain(100));

    gEndAfterStep = c.endedAfterStep;
    gWriterStopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    gSiteWriteStep = &StopForGood;
    HANDLE writer = CreateThread(nullptr, 0, &TickThatWrites,
                                 c.rewrite == Rewrite::Apply ? &kApplyTheNop : nullptr, 0, nullptr);
    ASSERT_NE(writer, nullptr);
    bool stopped = WaitForSingleObject(gWriterStopped, 10000) == WAIT_OBJECT_0;
    TerminateThread(writer, 9);
    WaitForSingleObject(writer, 10000);
    CloseHandle(writer);
    CloseHandle(gWriterStopped);
    gSiteWriteStep = nullptr;
    ASSERT_TRUE(stopped);

    // No early return: the threads are stopped before the game image goes away.
    bool ranAgain = gameThreads.RanAgain(1000);
    bool finished = c.rewrite == Rewrite::Apply ? SiteIsNops() : SiteIsOriginal();
    ULONGLONG start = GetTickCount64();
    ShutdownController(false);
    FinishControllerShutdown();
    ULONGLONG shutdownMs = GetTickCount64() - start;
    bool restored = SiteIsOriginal();
    DWORD protection = ProtectionAt(Site());
    bool ranAfterTheUnload = gameThreads.RanAgain(1000);
    gameThreads.Stop();

    EXPECT_TRUE(ranAgain) << "the game's threads went on";
    EXPECT_TRUE(finished) << "the write was finished by a held thread";
    EXPECT_TRUE(restored) << "the unload restored the game's instruction";
    EXPECT_EQ(protection, static_cast<DWORD>(PAGE_EXECUTE_READ))
        << "the page's protection was put back as the ended writer found it";
    EXPECT_TRUE(ranAfterTheUnload);
    EXPECT_LT(shutdownMs, 1000u) << "the unload waited out its bounds";
    EXPECT_EQ(gameThreads.Faults(), 0);
    std::printf("shutdown after the ended writer: %llu ms\n",
                static_cast<unsigned long long>(shutdownMs));
}

INSTANTIATE_TEST_SUITE_P(LimiterSite, EndedWriter, testing::ValuesIn(kEndedWriterCases),
                         [](const testing::TestParamInfo<EndedWriterCase>& info) {
                             return std::string(info.param.name);
                         });

// Another patcher opens the site's page for writing and puts back the
// protection it saw, again and again, while the controller switches the site:
// no write faults, and after each switch the site holds one of its two forms,
// with patched following it.
std::atomic<bool> gPatcherStop{false};

DWORD WINAPI AnotherPatcher(void*) {
    while (!gPatcherStop) {
        DWORD previous = 0;
        VirtualProtect(gPatcherPage, 1, PAGE_EXECUTE_READWRITE, &previous);
        VirtualProtect(gPatcherPage, 1, PAGE_EXECUTE_READ, &previous);
    }
    return 0;
}

class SiteBesideAnotherPatcher : public ControllerScene {
  public:
    // Armed, with the site's page executable and readable only, as a game's is.
    void ArmOnAGamesPage() {
        ASSERT_NO_FATAL_FAILURE(Load(SceneSetup{}));
        ASSERT_EQ(Arm(), 2);
        DWORD previous = 0;
        ASSERT_TRUE(VirtualProtect(Site(), 1, PAGE_EXECUTE_READ, &previous));
        gGameProtection = ProtectionAt(Site());
        gPatcherPage = Site();
    }
};

TEST_F(SiteBesideAnotherPatcher, NoWriteFaultsAndTheSiteEndsInOneOfItsForms) {
    ASSERT_NO_FATAL_FAILURE(Load(SceneSetup{}));
    ASSERT_EQ(Arm(), 2);
    NewLines();
    GameThreads gameThreads(game, row().exeSizeOfImage, Site());
    gameThreads.Start(kGameThreads);
    gPatcherStop = false;
    gPatcherPage = Site();
    HANDLE patchers[2] = {};
    for (HANDLE& patcher : patchers) {
        patcher = CreateThread(nullptr, 0, &AnotherPatcher, nullptr, 0, nullptr);
    }
    constexpr int kSwitches = 400;
    int torn = 0;
    int wrongFlag = 0;
    int succeeded = 0;
    for (int i = 0; i < kSwitches; ++i) {
        bool ok = i % 2 == 0 ? ApplyLimiterPatch() : RestoreLimiterPatch();
        succeeded += ok ? 1 : 0;
        bool nops = SiteIsNops();
        torn += nops || SiteIsOriginal() ? 0 : 1;
        wrongFlag += gFrameRateController.limiter.patched == nops ? 0 : 1;
    }
    gPatcherStop = true;
    for (HANDLE patcher : patchers) {
        WaitForSingleObject(patcher, 10000);
        CloseHandle(patcher);
    }
    bool restored = RestoreLimiterPatch() && SiteIsOriginal();
    gameThreads.Stop();

    std::printf("%d of %d switches succeeded beside the other patcher\n", succeeded, kSwitches);
    EXPECT_EQ(torn, 0) << "the site held neither of its forms";
    EXPECT_EQ(wrongFlag, 0) << "patched did not follow the bytes";
    EXPECT_GT(succeeded, kSwitches / 2);
    EXPECT_TRUE(restored);
    EXPECT_EQ(gameThreads.Faults(), 0);
}

// Another patcher takes the page's write access away once the breakpoint stands
// and keeps the protection from being changed: the write is given up with 0xCC
// at the site. The next write finishes it, and puts the page's protection back.

TEST_F(SiteBesideAnotherPatcher, AGivenUpWriteIsFinishedAndThePageProtectedAsBefore) {
    ASSERT_NO_FATAL_FAILURE(ArmOnAGamesPage());
    gRefuseProtection = false;
    gPlatform.virtualProtect = &RefusingVirtualProtect;
    gSiteWriteStep = &TakeWriteAccessAway;
    bool applied = ApplyLimiterPatch();
    gSiteWriteStep = nullptr;
    gRefuseProtection = false;
    bool givenUp = Site()[0] == 0xCC;

    bool finished = ApplyLimiterPatch() && SiteIsNops();
    DWORD afterFinish = ProtectionAt(Site());
    bool restored = RestoreLimiterPatch() && SiteIsOriginal();

    EXPECT_FALSE(applied);
    EXPECT_TRUE(givenUp) << "the write was given up with the breakpoint in place";
    EXPECT_TRUE(finished);
    EXPECT_EQ(afterFinish, gGameProtection) << "the page's protection was put back";
    EXPECT_TRUE(restored);
    EXPECT_EQ(ProtectionAt(Site()), gGameProtection);
}

// A handler of the game's, registered after arming and so ahead of the
// library's, that ignores stray debug breaks by stepping over them: a thread
// must never be moved into the middle of the site.
std::atomic<uint64_t> gSkipped{0};

LONG CALLBACK SkipBreakpoints(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode != EXCEPTION_BREAKPOINT) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    ++gSkipped;
    info->ContextRecord->Rip =
        reinterpret_cast<DWORD64>(info->ExceptionRecord->ExceptionAddress) + 1;
    return EXCEPTION_CONTINUE_EXECUTION;
}

class SiteBesideABreakpointSkipper : public ControllerScene {};

TEST_F(SiteBesideABreakpointSkipper, NoThreadRunsTheTailOfTheSite) {
    ASSERT_NO_FATAL_FAILURE(Load(SceneSetup{}));
    ASSERT_EQ(Arm(), 2);
    GameThreads gameThreads(game, row().exeSizeOfImage, Site());
    gameThreads.Start(kGameThreads);
    gSkipped = 0;
    PVOID skipper = AddVectoredExceptionHandler(1, &SkipBreakpoints);
    constexpr int kSwitches = 400;
    int failed = 0;
    for (int i = 0; i < kSwitches && gameThreads.Faults() == 0; ++i) {
        bool ok = i % 2 == 0 ? ApplyLimiterPatch() : RestoreLimiterPatch();
        failed += ok ? 0 : 1;
    }
    bool ranAgain = gameThreads.RanAgain(100);
    gameThreads.Stop();
    RemoveVectoredExceptionHandler(skipper);

    EXPECT_EQ(gameThreads.Faults(), 0) << gSkipped.load() << " breakpoints skipped";
    EXPECT_EQ(gSkipped.load(), 0u) << "the library's handler came first";
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(ranAgain);
    EXPECT_TRUE(SiteIsOriginal());
}

} // namespace

namespace {

// Another patcher takes the page's write access away once, just after the
// breakpoint stands, and leaves the protection alone after that: the refused
// byte is tried again with the page made writable anew, and the write stands.
TEST_F(SiteBesideAnotherPatcher, ARefusedByteIsWrittenOnceThePageIsWritableAgain) {
    ASSERT_NO_FATAL_FAILURE(ArmOnAGamesPage());
    gRefuseProtection = false;
    gSiteWriteStep = &TakeWriteAccessAway;
    bool applied = ApplyLimiterPatch();
    gSiteWriteStep = nullptr;
    gRefuseProtection = false;
    EXPECT_TRUE(applied);
    EXPECT_TRUE(SiteIsNops());
    EXPECT_EQ(ProtectionAt(Site()), gGameProtection);
}

// A write tried while another thread's write is still in flight (its writer
// alive, here paused with its 0xCC in place) is refused with nothing written,
// and leaves the page's protection as it found it.
HANDLE gFirstPaused = nullptr;
HANDLE gFirstGoOn = nullptr;

void PauseWithTheBreakpointInPlace(int step) {
    if (step == 1) {
        DWORD previous = 0;
        VirtualProtect(gPatcherPage, 1, gGameProtection, &previous); // as another patcher would
        SetEvent(gFirstPaused);
        WaitForSingleObject(gFirstGoOn, INFINITE);
    }
}

TEST_F(SiteBesideAnotherPatcher, AWriteRefusedBesideALiveOnesLeavesTheProtectionAsFound) {
    ASSERT_NO_FATAL_FAILURE(ArmOnAGamesPage());
    gFirstPaused = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    gFirstGoOn = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    gSiteWriteStep = &PauseWithTheBreakpointInPlace;
    HANDLE first = CreateThread(nullptr, 0, &TickThatWrites, &kApplyTheNop, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(gFirstPaused, 10000), WAIT_OBJECT_0);
    SiteWrite second = WriteSite(Site(), kLimiterNop, kLimiterInstructionSize);
    DWORD afterTheRefusal = ProtectionAt(Site());
    uint8_t first0 = Site()[0];
    SetEvent(gFirstGoOn);
    WaitForSingleObject(first, 10000);
    CloseHandle(first);
    CloseHandle(gFirstPaused);
    CloseHandle(gFirstGoOn);
    gSiteWriteStep = nullptr;
    EXPECT_EQ(second, SiteWrite::NotProtected);
    EXPECT_EQ(afterTheRefusal, gGameProtection) << "the refused write left the page writable";
    EXPECT_EQ(first0, 0xCC) << "the first write's breakpoint was left alone";
    EXPECT_TRUE(SiteIsNops()) << "the first write stands";
}

// Blocks of the process heap in use: every handler list entry is one.
size_t HeapBlocksInUse() {
    HANDLE heap = GetProcessHeap();
    size_t used = 0;
    HeapLock(heap);
    PROCESS_HEAP_ENTRY entry = {};
    while (HeapWalk(heap, &entry)) {
        used += (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0 ? 1 : 0;
    }
    HeapUnlock(heap);
    return used;
}

class SiteSwitches : public ControllerScene {};

// Each switch puts the hold first in the handler list again and takes a thread
// handle: thousands of switches leave neither list entries nor handles behind.
TEST_F(SiteSwitches, LeaveNoHandlerEntryNorHandleBehind) {
    ASSERT_NO_FATAL_FAILURE(Load(SceneSetup{}));
    ASSERT_EQ(Arm(), 2);
    ASSERT_TRUE(ApplyLimiterPatch() && RestoreLimiterPatch());
    size_t blocks = HeapBlocksInUse();
    DWORD handles = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handles);
    constexpr int kSwitches = 2000;
    int failed = 0;
    for (int i = 0; i < kSwitches; ++i) {
        failed += (i % 2 == 0 ? ApplyLimiterPatch() : RestoreLimiterPatch()) ? 0 : 1;
    }
    size_t blocksAfter = HeapBlocksInUse();
    DWORD handlesAfter = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handlesAfter);
    std::printf("heap blocks in use %zu -> %zu, handles %lu -> %lu over %d switches\n", blocks,
                blocksAfter, handles, handlesAfter, kSwitches);
    EXPECT_EQ(failed, 0);
    EXPECT_LT(blocksAfter, blocks + kSwitches / 20);
    EXPECT_LT(handlesAfter, handles + kSwitches / 20);
}

} // namespace
