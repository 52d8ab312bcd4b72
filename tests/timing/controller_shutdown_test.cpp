#include "controller_scene.h"
#include "timing_lines.h"

#include "module/diagnostic_log.h"
#include "module/loader_section.h"
#include "timing/controller_shutdown.h"
#include "timing/frame_rate_controller.h"
#include "timing/limiter_patch.h"
#include "timing/site/site.h"
#include "timing/tick_sources.h"

#include <cstring>
#include <thread>

static const char* NameOf(ControllerState state) {
    const char* names[] = {"Disarmed", "Unarmed", "Arming", "Armed", "ShuttingDown"};
    return names[static_cast<int>(state) + 1];
}

void PrintTo(ControllerState state, std::ostream* os) {
    *os << NameOf(state);
}

namespace {

class Shutdown : public ControllerScene {
  public:
    void ReachSixty(const SceneSetup& setup = SceneSetup{}) {
        ASSERT_NO_FATAL_FAILURE(Load(setup));
        ASSERT_EQ(Arm(), 2);
        OpenGate();
        TickEvery(kStart, kStart + 500);
        ASSERT_TRUE(FlagsAt60());
        ASSERT_TRUE(SiteIsNops());
        NewLines();
    }
    ControllerState State() const { return gFrameRateController.state.load(); }
};

TEST_F(Shutdown, AtSixtyRestoresTheGameAndDisarmsSilently) {
    ASSERT_NO_FATAL_FAILURE(ReachSixty());
    gFrameRateController.limiter.failureLogged = true;
    ControllerTarget targetBefore = gFrameRateController.target;
    ShutdownController(false);
    EXPECT_EQ(State(), ControllerState::Disarmed);
    EXPECT_TRUE(FlagsClear());
    EXPECT_TRUE(SiteIsOriginal());
    const FrameRateController& c = gFrameRateController;
    ControllerRunState zero = {};
    EXPECT_EQ(std::memcmp(&c.run, &zero, sizeof zero), 0);
    EXPECT_FALSE(c.limiter.patched);
    EXPECT_TRUE(c.limiter.failureLogged) << "kept";
    EXPECT_EQ(std::memcmp(&c.target, &targetBefore, sizeof targetBefore), 0) << "kept";
    EXPECT_EQ(c.tickBusy.load(), 0);
    EXPECT_TRUE(NewLines().empty());

    TryArmOnce();
    TickEvery(kStart + 505, kStart + 2000);
    EXPECT_EQ(State(), ControllerState::Disarmed) << "final";
    EXPECT_TRUE(FlagsClear());
    EXPECT_TRUE(SiteIsOriginal());
    EXPECT_TRUE(NewLines().empty());
}

TEST_F(Shutdown, AtProcessExitRestoresAllTheSame) {
    ASSERT_NO_FATAL_FAILURE(ReachSixty());
    ShutdownController(true);
    EXPECT_EQ(State(), ControllerState::Disarmed);
    EXPECT_TRUE(FlagsClear());
    EXPECT_TRUE(SiteIsOriginal());
}

// The system ends every other thread before the process-exit detach, a tick's
// among them, perhaps inside its guard or its write section: those stay taken,
// and the restore is a plain write all the same.
struct HeldAtExit {
    const char* name;
    bool tickGuard;
    bool writeSection;
};
const HeldAtExit kHeldAtExit[] = {
    {"TickGuard", true, false},
    {"WriteSection", false, true},
    {"Both", true, true},
};

void PrintTo(const HeldAtExit& held, std::ostream* os) {
    *os << held.name;
}

class EndedTick : public Shutdown, public testing::WithParamInterface<HeldAtExit> {};

TEST_P(EndedTick, AtProcessExitTheRestoreIsWrittenAllTheSame) {
    ASSERT_NO_FATAL_FAILURE(ReachSixty());
    gFrameRateController.tickBusy.store(GetParam().tickGuard ? 1 : 0);
    gFrameRateController.writeBusy.store(GetParam().writeSection ? 1 : 0);
    ShutdownController(true);
    EXPECT_EQ(State(), ControllerState::Disarmed);
    EXPECT_TRUE(FlagsClear());
    EXPECT_TRUE(SiteIsOriginal());
    EXPECT_FALSE(gFrameRateController.limiter.patched);
}

INSTANTIATE_TEST_SUITE_P(Shutdown, EndedTick, testing::ValuesIn(kHeldAtExit),
                         [](const testing::TestParamInfo<HeldAtExit>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Shutdown, InAnAreaHandoffLeavesTheIntentByteAlone) {
    ASSERT_NO_FATAL_FAILURE(ReachSixty());
    SetFirstPerson(true);
    TickEvery(kStart + 505, kStart + 1100);
    SetTransition(1);
    Tick(kStart + 1105);
    ASSERT_TRUE(gFrameRateController.run.suspended);
    ASSERT_EQ(Intent(), 0);
    NewLines();
    ShutdownController(false);
    EXPECT_EQ(Intent(), 0);
    EXPECT_EQ(State(), ControllerState::Disarmed);
    EXPECT_FALSE(gFrameRateController.run.suspended);
    EXPECT_TRUE(FlagsClear());
    EXPECT_TRUE(SiteIsOriginal());
    EXPECT_TRUE(NewLines().empty());
}

// The controller still counts the site as patched, so that the unload's second
// try, once the worker has stopped, restores it.
TEST_F(Shutdown, AFailedRestoreIsNotReportedStillDisarmsAndIsTriedAgain) {
    ASSERT_NO_FATAL_FAILURE(ReachSixty());
    gFailProtectCalls = 1ull << 3;
    ShutdownController(false);
    EXPECT_EQ(State(), ControllerState::Disarmed);
    EXPECT_TRUE(FlagsClear());
    EXPECT_TRUE(SiteIsNops());
    EXPECT_TRUE(gFrameRateController.limiter.patched);
    EXPECT_TRUE(NewLines().empty());

    FinishControllerShutdown();
    EXPECT_TRUE(SiteIsOriginal());
    EXPECT_FALSE(gFrameRateController.limiter.patched);
    EXPECT_TRUE(FlagsClear());
    EXPECT_TRUE(NewLines().empty());
}

class NotArmed : public Shutdown, public testing::WithParamInterface<ControllerState> {};

TEST_P(NotArmed, ShutdownWritesNothing) {
    ASSERT_NO_FATAL_FAILURE(Load(SceneSetup{}));
    ASSERT_EQ(Arm(), 2);
    gFrameRateController.state.store(GetParam());
    for (uint32_t rva : {row().frameFlag1Rva, row().frameFlag2Rva, row().frameFlag3Rva}) {
        *GameAt(rva) = 0x55;
    }
    gFrameRateController.limiter.patched = true;
    ShutdownController(false);
    ShutdownController(true);
    EXPECT_EQ(State(), GetParam());
    EXPECT_EQ(FrameFlags(), (std::array<uint8_t, 3>{0x55, 0x55, 0x55}));
    EXPECT_TRUE(SiteIsOriginal());
    EXPECT_TRUE(gFrameRateController.limiter.patched);
    EXPECT_EQ(gProtectCalls, 0);
}

std::string StateName(const testing::TestParamInfo<ControllerState>& info) {
    return NameOf(info.param);
}

INSTANTIATE_TEST_SUITE_P(States, NotArmed,
                         testing::Values(ControllerState::Unarmed, ControllerState::Arming,
                                         ControllerState::Disarmed, ControllerState::ShuttingDown),
                         StateName);

// The VR core's runtime-flags export held up inside a tick, as a slow VR core
// would: the test's function stands behind the export's address.
HANDLE gFlagsEntered = nullptr;
HANDLE gFlagsRelease = nullptr;

int __cdecl HeldRuntimeFlags(int) {
    SetEvent(gFlagsEntered);
    WaitForSingleObject(gFlagsRelease, INFINITE);
    return 1; // gameplay
}

class TickInProgress : public Shutdown {
  public:
    void SetUp() override {
        Shutdown::SetUp();
        gFlagsEntered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        gFlagsRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NO_FATAL_FAILURE(ReachSixty({false, true, CoreKind::Export, Title::TovarraII, ""}));
        auto exportCode = reinterpret_cast<uint8_t*>(
            reinterpret_cast<void*>(GetProcAddress(core, "TovarraVR_GetRuntimeFlags")));
        ASSERT_NE(exportCode, nullptr);
        uint8_t jump[14] = {0xFF, 0x25, 0, 0, 0, 0};
        auto target = reinterpret_cast<uint64_t>(&HeldRuntimeFlags);
        std::memcpy(jump + 6, &target, sizeof target);
        std::memcpy(exportCode, jump, sizeof jump);
        FlushInstructionCache(GetCurrentProcess(), exportCode, sizeof jump);
        tick = std::thread([this] { Tick(kStart + 505); });
        ASSERT_EQ(WaitForSingleObject(gFlagsEntered, 10000), WAIT_OBJECT_0);
    }
    void TearDown() override {
        SetEvent(gFlagsRelease);
        if (tick.joinable()) {
            tick.join();
        }
        CloseHandle(gFlagsEntered);
        CloseHandle(gFlagsRelease);
        Shutdown::TearDown();
    }
    std::thread tick;
};

// A tick that passed its entry before the shutdown still writes the game: the
// shutdown restores only after it, so the game is left exactly restored.
TEST_F(TickInProgress, TheUnloadWaitsForItBeforeRestoring) {
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread unload([done] {
        ShutdownController(false);
        SetEvent(done);
    });
    Sleep(200); // room for a shutdown that does not wait to get it wrong
    EXPECT_EQ(WaitForSingleObject(done, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(FlagsAt60()) << "nothing restored under a running tick";
    SetEvent(gFlagsRelease);
    unload.join();
    tick.join();
    CloseHandle(done);
    EXPECT_EQ(State(), ControllerState::Disarmed);
    EXPECT_TRUE(FlagsClear());
    EXPECT_TRUE(SiteIsOriginal());
    EXPECT_EQ(gFrameRateController.tickBusy.load(), 0);
    EXPECT_TRUE(NewLines().empty());
}

// At process exit the thread of that tick is gone: the shutdown cannot wait.
TEST_F(TickInProgress, TheProcessExitDoesNotWaitForIt) {
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread unload([done] {
        ShutdownController(true);
        SetEvent(done);
    });
    EXPECT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
    unload.join();
    CloseHandle(done);
    EXPECT_EQ(State(), ControllerState::Disarmed);
    EXPECT_TRUE(FlagsClear());
    EXPECT_TRUE(SiteIsOriginal());
}

// A tick stuck past the shutdown's 2 s outside its write section (here in the VR
// core's export): the shutdown gives up on it, restores the game, and the tick,
// once it comes back, writes nothing more.
TEST_F(TickInProgress, StuckPastTwoSecondsTheGameIsRestoredAndTheTickWritesNothingLater) {
    ULONGLONG start = GetTickCount64();
    ShutdownController(false);
    ULONGLONG waited = GetTickCount64() - start;
    EXPECT_GE(waited, 1900u);
    EXPECT_EQ(State(), ControllerState::Disarmed);
    EXPECT_TRUE(FlagsClear());
    EXPECT_TRUE(SiteIsOriginal());
    EXPECT_FALSE(gFrameRateController.limiter.patched);

    SetEvent(gFlagsRelease);
    tick.join();
    EXPECT_TRUE(FlagsClear()) << "the late tick set the 60 FPS flags";
    EXPECT_TRUE(SiteIsOriginal()) << "the late tick wrote the NOP";
    FinishControllerShutdown();
    EXPECT_TRUE(FlagsClear());
    EXPECT_TRUE(SiteIsOriginal());
    EXPECT_TRUE(NewLines().empty());
}

// A tick stuck inside its own write of the site (the writer paused between two
// steps): the shutdown never writes while it is there; once the worker has
// stopped, the second try gives the game its bytes and flags back.
HANDLE gWriterPaused = nullptr;
HANDLE gWriterRelease = nullptr;

void PauseTheWriter(int step) {
    if (step == 1) {
        SetEvent(gWriterPaused);
        WaitForSingleObject(gWriterRelease, INFINITE);
    }
}

TEST_F(Shutdown, ATickStuckInItsWriteIsNeverWrittenOverAndTheSecondTryRestores) {
    ASSERT_NO_FATAL_FAILURE(Load(SceneSetup{}));
    ASSERT_EQ(Arm(), 2);
    OpenGate();
    TickEvery(kStart, kStart + 495);
    gWriterPaused = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    gWriterRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    gSiteWriteStep = &PauseTheWriter;
    std::thread tick([this] { Tick(kStart + 500); }); // enables 60: writes the NOP
    ASSERT_EQ(WaitForSingleObject(gWriterPaused, 10000), WAIT_OBJECT_0);

    ShutdownController(false);
    EXPECT_EQ(State(), ControllerState::Disarmed);
    EXPECT_EQ(Site()[0], 0xCC) << "the shutdown wrote the site in the middle of the tick's write";

    SetEvent(gWriterRelease);
    tick.join();
    gSiteWriteStep = nullptr;
    EXPECT_TRUE(SiteIsNops()) << "the tick's write, finished";
    FinishControllerShutdown();
    EXPECT_TRUE(SiteIsOriginal());
    EXPECT_TRUE(FlagsClear());
    EXPECT_FALSE(gFrameRateController.limiter.patched);
    CloseHandle(gWriterPaused);
    CloseHandle(gWriterRelease);
}

// A tick's thread that wrote the site and then ended as threads do, outside any
// write, leaves no claim: the shutdown never takes the write section from a
// live tick that holds it afterwards (taking it over is only for a writer that
// ended in the middle of its write).
TEST_F(Shutdown, AWriterThatEndedAfterItsWriteGivesNoClaimOnALiveTicksSection) {
    ASSERT_NO_FATAL_FAILURE(ReachSixty());
    std::thread writer([] {
        RestoreLimiterPatch();
        ApplyLimiterPatch();
    });
    writer.join();
    ASSERT_TRUE(SiteIsNops());
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread liveTick([release] {
        gFrameRateController.tickBusy.store(1);
        gFrameRateController.writeBusy.store(1);
        WaitForSingleObject(release, INFINITE);
        gFrameRateController.writeBusy.store(0);
        gFrameRateController.tickBusy.store(0);
    });
    while (gFrameRateController.writeBusy.load() == 0) {
        SwitchToThread();
    }
    ShutdownController(false);
    bool untouched = SiteIsNops();
    SetEvent(release);
    liveTick.join();
    CloseHandle(release);
    FinishControllerShutdown();
    EXPECT_TRUE(untouched) << "the shutdown wrote the site while a live tick held the section";
    EXPECT_TRUE(SiteIsOriginal()) << "the second try restored it";
}

// A tick already inside its write when the unload begins (here paused in its
// write of the NOP) finishes the write, which the shutdown then gives back, but
// logs nothing: the library is going, and its folder's log is not its to write.
TEST_F(Shutdown, ATickRacingTheUnloadLogsNothing) {
    ASSERT_NO_FATAL_FAILURE(Load(SceneSetup{}));
    ASSERT_EQ(Arm(), 2);
    OpenGate();
    TickEvery(kStart, kStart + 495);
    NewLines();
    gWriterPaused = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    gWriterRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    gSiteWriteStep = &PauseTheWriter;
    std::thread tick([this] { Tick(kStart + 500); }); // enables 60 and would log it
    ASSERT_EQ(WaitForSingleObject(gWriterPaused, 10000), WAIT_OBJECT_0);
    BeginLibraryUnload();
    SetEvent(gWriterRelease);
    tick.join();
    gSiteWriteStep = nullptr;
    EXPECT_TRUE(SiteIsNops()) << "the tick's write, finished";
    ShutdownController(false);
    FinishControllerShutdown();
    EXPECT_TRUE(SiteIsOriginal());
    EXPECT_TRUE(FlagsClear());
    EXPECT_TRUE(NewLines().empty()) << "a line logged during the unload";
    CloseHandle(gWriterPaused);
    CloseHandle(gWriterRelease);
}

// The arming runs outside the loader lock, so an unload can meet it under way
// (here held in its log line): the shutdown waits for it and then shuts the
// controller it armed down, instead of leaving it armed behind the unload.
HANDLE gArmingLogging = nullptr;
HANDLE gArmingRelease = nullptr;

void HoldTheArmingLine(FILE*) {
    SetEvent(gArmingLogging);
    WaitForSingleObject(gArmingRelease, INFINITE);
}

TEST_F(Shutdown, DuringAnArmingWaitsForItAndDisarms) {
    ASSERT_NO_FATAL_FAILURE(Load(SceneSetup{}));
    gArmingLogging = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    gArmingRelease = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    gLogFileOpened = &HoldTheArmingLine;
    std::thread arming([this] { Arm(); });
    ASSERT_EQ(WaitForSingleObject(gArmingLogging, 10000), WAIT_OBJECT_0);
    ASSERT_EQ(State(), ControllerState::Arming);
    std::thread unload([] { ShutdownController(false); });
    Sleep(100);
    SetEvent(gArmingRelease);
    arming.join();
    unload.join();
    gLogFileOpened = nullptr;
    EXPECT_EQ(State(), ControllerState::Disarmed);
    EXPECT_TRUE(SiteIsOriginal());
    CloseHandle(gArmingLogging);
    CloseHandle(gArmingRelease);
}

} // namespace
