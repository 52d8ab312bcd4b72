/*
 * Drives the controller with chosen clock values and checks when it goes to 60 FPS, stays there
 * and gives it back. An open gate (gameplay on, a camera object, camera type 0, no transition) has
 * to last 500 ms before a tick sets the frame flags and puts NOPs over the limiter instruction; a
 * closed gate ends the stretch or the 60 FPS at once. Results are read from the run record, the
 * flags, the site's bytes, the protection calls and the log, where NewLines returns only what was
 * logged since its last call.
 */
#include "controller_scene.h"
#include "timing_lines.h"

#include "timing/controller_tick.h"
#include "timing/frame_rate_controller.h"

namespace {

class TickTest : public ControllerScene {
  protected:
    // An ASSERT ends only the function it stands in, so Load is wrapped here and the tests wrap
    // Start; otherwise they would go on with a scene that never loaded. The last call drops the
    // arming's own log lines.
    void Start(const SceneSetup& setup = SceneSetup{}) {
        ASSERT_NO_FATAL_FAILURE(Load(setup));
        ASSERT_EQ(Arm(), 2);
        NewLines();
    }
    // Gate open from kStart on; 60 FPS reached at kStart + 500.
    void ReachSixty() {
        OpenGate();
        TickEvery(kStart, kStart + 500);
        ASSERT_TRUE(FlagsAt60());
        ASSERT_EQ(NewLines(), std::vector<std::string>{kEnabledLine});
    }
    const ControllerRunState& run() const { return gFrameRateController.run; }
};

TEST_F(TickTest, EnablesOnTheTickExactly500msAfterTheGateOpened) {
    ASSERT_NO_FATAL_FAILURE(Start());
    OpenGate();
    Tick(kStart);
    EXPECT_EQ(run().sustainSince, kStart);
    Tick(kStart + 250);
    Tick(kStart + 499);
    EXPECT_TRUE(FlagsClear());
    EXPECT_TRUE(SiteIsOriginal());
    EXPECT_EQ(gProtectCalls, 0);
    Tick(kStart + 500);
    EXPECT_TRUE(FlagsAt60());
    EXPECT_TRUE(SiteIsNops());
    EXPECT_TRUE(run().enabled);
    TickEvery(kStart + 505, kStart + 3000);
    EXPECT_EQ(NewLines(), std::vector<std::string>{kEnabledLine}) << "logged once";
    // One call makes the site writable and one puts its protection back; the later ticks add none.
    EXPECT_EQ(gProtectCalls, 2);
}

// The closing tick falls exactly where 60 FPS was due and sets the start back to 0. The new
// stretch counts from 505, so 1004 is 499 ms into it and 1005 completes the 500.
TEST_F(TickTest, AGateClosedAt500msStartsANewStretch) {
    ASSERT_NO_FATAL_FAILURE(Start());
    OpenGate();
    TickEvery(kStart, kStart + 499, 1);
    SetGameplay(false);
    Tick(kStart + 500);
    EXPECT_EQ(run().sustainSince, 0u);
    SetGameplay(true);
    Tick(kStart + 505);
    EXPECT_EQ(run().sustainSince, kStart + 505);
    Tick(kStart + 1004);
    EXPECT_TRUE(FlagsClear());
    EXPECT_TRUE(NewLines().empty());
    Tick(kStart + 1005);
    EXPECT_TRUE(FlagsAt60());
    EXPECT_EQ(NewLines(), std::vector<std::string>{kEnabledLine});
}

// The tick clock may wrap its stretch start around: differences are unsigned.
TEST_F(TickTest, ElapsedTimeIsAnUnsignedDifference) {
    ASSERT_NO_FATAL_FAILURE(Start());
    OpenGate();
    Tick(UINT64_MAX - 99);
    // Only 99 ms have passed here. At the next tick the clock (400) is smaller than the start, so
    // code that compared the two times by order would fail.
    Tick(UINT64_MAX);
    EXPECT_TRUE(FlagsClear());
    Tick(400); // 500 ms after UINT64_MAX - 99, modulo 2^64
    EXPECT_TRUE(FlagsAt60());
}

TEST_F(TickTest, AtSixtyTheFlagsAreWrittenAgainOnEveryTick) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(ReachSixty());
    *GameAt(row().frameFlag1Rva) = 0; // the game's own threads write them too
    *GameAt(row().frameFlag3Rva) = 7;
    Tick(kStart + 505);
    EXPECT_TRUE(FlagsAt60());
    EXPECT_TRUE(NewLines().empty());
}

// At 60 with the site changed by someone: nothing is written, 60 stays counted.
TEST_F(TickTest, AtSixtyAFailingPatchCheckWritesNothing) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(ReachSixty());
    Site()[0] = 0xCC;
    *GameAt(row().frameFlag1Rva) = 0;
    TickEvery(kStart + 505, kStart + 600);
    // The test cleared only flag 1; the 1 and 0 after it are what the last good tick left.
    EXPECT_EQ(FrameFlags(), (std::array<uint8_t, 3>{0, 1, 0}));
    EXPECT_TRUE(run().enabled);
    EXPECT_TRUE(NewLines().empty());
    Site()[0] = 0x90;
}

struct ClosedGate {
    const char* name;
    // A lambda without captures converts to this plain function pointer; the scene to change comes
    // in as its argument.
    void (*close)(ControllerScene& scene);
};

// Some rows sit on an edge: 0xFFFF is the last value below 0x10000, type 0x10000 would pass for
// type 0 if only its low 16 bits were compared, and transition 0x8000 would be negative as a
// signed 16-bit number.
const ClosedGate kClosedGates[] = {
    {"GameplayOff", [](ControllerScene& s) { s.SetGameplay(false); }},
    {"NoCameraObject", [](ControllerScene& s) { s.SetCameraPresent(false); }},
    {"CameraBelow0x10000", [](ControllerScene& s) { s.SetCameraSlot(0xFFFF); }},
    {"CameraTypeOne", [](ControllerScene& s) { s.SetCameraType(1); }},
    {"CameraTypeNegative", [](ControllerScene& s) { s.SetCameraType(-1); }},
    {"CameraTypeHigh", [](ControllerScene& s) { s.SetCameraType(0x10000); }},
    {"Transition", [](ControllerScene& s) { s.SetTransition(1); }},
    {"TransitionHighBit", [](ControllerScene& s) { s.SetTransition(0x8000); }},
};

// GoogleTest finds this overload through the type's namespace and prints the row's name instead of
// its bytes.
void PrintTo(const ClosedGate& c, std::ostream* os) {
    *os << c.name;
}

class ClosedGates : public TickTest, public testing::WithParamInterface<ClosedGate> {};

TEST_P(ClosedGates, NeverEnableSixty) {
    ASSERT_NO_FATAL_FAILURE(Start());
    OpenGate();
    GetParam().close(*this);
    TickEvery(kStart, kStart + 2000);
    EXPECT_TRUE(FlagsClear());
    EXPECT_TRUE(SiteIsOriginal());
    EXPECT_EQ(run().sustainSince, 0u);
    EXPECT_TRUE(NewLines().empty());
    EXPECT_EQ(gProtectCalls, 0);
}

// "Tovarra II" keeps the NOPs across a camera or loading hand-off.
TEST_P(ClosedGates, GiveSixtyBackOnTheFirstClosedTickAndKeepTheNops) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(ReachSixty());
    GetParam().close(*this);
    Tick(kStart + 505);
    EXPECT_TRUE(FlagsClear());
    EXPECT_FALSE(run().enabled);
    EXPECT_EQ(run().sustainSince, 0u);
    EXPECT_TRUE(SiteIsNops());
    EXPECT_EQ(NewLines(), std::vector<std::string>{kFlatscreenDisabledLine});
    TickEvery(kStart + 510, kStart + 1000);
    EXPECT_TRUE(NewLines().empty());

    OpenGate();
    // The kept NOPs do not shorten the wait: a full stretch from 1005 to 1505 is needed again.
    TickEvery(kStart + 1005, kStart + 1505);
    EXPECT_TRUE(FlagsAt60());
    EXPECT_EQ(NewLines(), std::vector<std::string>{kEnabledLine});
    EXPECT_EQ(gProtectCalls, 2) << "the kept NOPs need no second protection change";
}

INSTANTIATE_TEST_SUITE_P(Tick, ClosedGates, testing::ValuesIn(kClosedGates),
                         [](const testing::TestParamInfo<ClosedGate>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(TickTest, ReadCameraControlReadsTypeAtFourAndTransitionAt716) {
    ASSERT_NO_FATAL_FAILURE(Start());
    SetCameraPresent(true);
    // These values fill all four bytes of the type and both of the transition, so a narrower read
    // would not compare equal.
    SetCameraType(0x12345678);
    SetTransition(0xBEEF);
    int32_t type = 0;
    uint16_t transition = 0;
    EXPECT_TRUE(ReadCameraControl(&type, &transition));
    EXPECT_EQ(type, 0x12345678);
    EXPECT_EQ(transition, 0xBEEF);
    SetCameraSlot(0xFFFF);
    type = -1;
    transition = 0;
    EXPECT_FALSE(ReadCameraControl(&type, &transition));
    EXPECT_EQ(type, -1) << "untouched when there is no object";
    EXPECT_EQ(transition, 0);
}

// A title without keepPatchOnHandoff writes the game's instruction back.
TEST_F(TickTest, WithoutKeepPatchTheHandoffRestoresTheInstruction) {
    ASSERT_NO_FATAL_FAILURE(Start());
    gFrameRateController.target.keepPatchOnHandoff = false;
    ASSERT_NO_FATAL_FAILURE(ReachSixty());
    SetCameraType(1);
    Tick(kStart + 505);
    EXPECT_TRUE(FlagsClear());
    EXPECT_TRUE(SiteIsOriginal());
    EXPECT_EQ(NewLines(), std::vector<std::string>{kDisabledLine});
}

TEST_F(TickTest, AFailedRestoreAtTheHandoffCarriesTheSuffix) {
    ASSERT_NO_FATAL_FAILURE(Start());
    gFrameRateController.target.keepPatchOnHandoff = false;
    ASSERT_NO_FATAL_FAILURE(ReachSixty());
    // Bit n fails the nth protection call. The patch used calls 1 and 2; the restore makes the
    // site writable with call 3 and puts the protection back with call 4.
    gFailProtectCalls = 1ull << 4; // the restore's re-protection
    SetCameraType(1);
    Tick(kStart + 505);
    EXPECT_TRUE(FlagsClear());
    EXPECT_FALSE(run().enabled) << "counts as disabled all the same";
    EXPECT_EQ(NewLines(), std::vector<std::string>{kDisabledRestoreFailedLine});
    // The game's bytes stand, but the site still counts as patched: 60 stays off.
    EXPECT_TRUE(SiteIsOriginal());
    gFailProtectCalls = 0;
    SetCameraType(0);
    // The gate is open for far longer than 500 ms, but a site counted as patched must hold NOPs,
    // and this one holds the game's bytes. That check comes before any protection change, so the
    // count stays at 4.
    TickEvery(kStart + 510, kStart + 3000);
    EXPECT_TRUE(FlagsClear());
    EXPECT_TRUE(NewLines().empty());
    EXPECT_EQ(gProtectCalls, 4);
}

TEST_F(TickTest, ExportModeTakesGameplayFromTheRuntimeFlagsOnly) {
    ASSERT_NO_FATAL_FAILURE(Start({false, true, CoreKind::Export, Title::TovarraII, ""}));
    OpenGate();
    *CoreAt(row().gameplayFlagRva) = 0; // the fixed byte plays no part
    TickEvery(kStart, kStart + 500);
    EXPECT_TRUE(FlagsAt60());
    *ImageAt<int32_t>(core, kRuntimeFlagsValueRva) = 0x2; // first person only
    *CoreAt(row().gameplayFlagRva) = 1;
    Tick(kStart + 505);
    EXPECT_TRUE(FlagsClear());
    EXPECT_EQ(NewLines(), (std::vector<std::string>{kEnabledLine, kFlatscreenDisabledLine}));
}

// The upper bits are set in both values, so a plain non-zero test would open the gate too early.
// 0xFFFFFF00 has neither low bit and keeps it closed; 0xFFFFFF01 adds bit 0, gameplay, and opens
// it.
TEST_F(TickTest, ExportModeUsesOnlyTheLowTwoBits) {
    ASSERT_NO_FATAL_FAILURE(Start({false, true, CoreKind::Export, Title::TovarraII, ""}));
    OpenGate();
    *ImageAt<int32_t>(core, kRuntimeFlagsValueRva) = static_cast<int32_t>(0xFFFFFF00u);
    TickEvery(kStart, kStart + 1000);
    EXPECT_TRUE(FlagsClear());
    *ImageAt<int32_t>(core, kRuntimeFlagsValueRva) = static_cast<int32_t>(0xFFFFFF01u);
    TickEvery(kStart + 1005, kStart + 1505);
    EXPECT_TRUE(FlagsAt60());
}

// "Tovarra I" has no camera-control slot: armed, but never at 60 and never in
// an area hand-off.
TEST_F(TickTest, TovarraINeverEnablesSixty) {
    ASSERT_NO_FATAL_FAILURE(Start({true, false, CoreKind::Fixed, Title::TovarraI, ""}));
    SetGameplay(true);
    SetFirstPerson(true);
    // Gameplay and first person stay on for twenty times the 500 ms, so the wait is not what holds
    // 60 FPS back.
    TickEvery(kStart, kStart + 10000);
    EXPECT_TRUE(FlagsClear());
    EXPECT_TRUE(SiteIsOriginal());
    EXPECT_FALSE(run().handoffReady);
    EXPECT_TRUE(NewLines().empty());
    EXPECT_EQ(gProtectCalls, 0);
}

TEST_F(TickTest, ABusyTickGuardDropsTheTick) {
    ASSERT_NO_FATAL_FAILURE(Start());
    OpenGate();
    gFrameRateController.tickBusy.store(1);
    TickEvery(kStart, kStart + 1000);
    EXPECT_EQ(run().sustainSince, 0u);
    EXPECT_EQ(gFrameRateController.tickBusy.load(), 1) << "the holder's guard is left alone";
    gFrameRateController.tickBusy.store(0);
    // The dropped ticks count for nothing: the stretch starts at the first tick that gets the
    // guard, and that tick frees it again.
    Tick(kStart + 1005);
    EXPECT_EQ(run().sustainSince, kStart + 1005);
    EXPECT_EQ(gFrameRateController.tickBusy.load(), 0);
}

// The write section is for ticks that write: one that only moves its own counts
// goes on while the section is held (by a shutdown, or a tick stuck in a write),
// and one that would write waits for it and leaves its counts as they were.
TEST_F(TickTest, OnlyATickThatWritesTheGameTakesTheWriteSection) {
    ASSERT_NO_FATAL_FAILURE(Start());
    OpenGate();
    gFrameRateController.writeBusy.store(1);
    TickEvery(kStart, kStart + 495);
    EXPECT_EQ(run().sustainSince, kStart) << "counting the stretch writes nothing";
    // This tick must return, not block, since the test holds the section on the same thread.
    // Because the start stays at kStart, the tick at 505 enables at once instead of counting
    // another 500 ms.
    Tick(kStart + 500);
    EXPECT_FALSE(run().enabled);
    EXPECT_EQ(run().sustainSince, kStart);
    EXPECT_TRUE(FlagsClear());
    EXPECT_TRUE(SiteIsOriginal());
    EXPECT_TRUE(NewLines().empty());
    EXPECT_EQ(gFrameRateController.writeBusy.load(), 1) << "the holder's section is left alone";
    gFrameRateController.writeBusy.store(0);
    Tick(kStart + 505);
    EXPECT_TRUE(FlagsAt60());
    EXPECT_TRUE(SiteIsNops());
    EXPECT_EQ(NewLines(), std::vector<std::string>{kEnabledLine});
    EXPECT_EQ(gFrameRateController.writeBusy.load(), 0);
}

TEST_F(TickTest, NoTickWorksUnlessArmed) {
    ASSERT_NO_FATAL_FAILURE(Load(SceneSetup{}));
    OpenGate();
    for (ControllerState state : {ControllerState::Unarmed, ControllerState::Arming,
                                  ControllerState::ShuttingDown, ControllerState::Disarmed}) {
        // The state is forced by hand, without arming. Ticks turned away by it must also leave the
        // tick guard free, which the last check covers.
        gFrameRateController.state.store(state);
        TickEvery(kStart, kStart + 1000);
    }
    EXPECT_EQ(run().sustainSince, 0u);
    EXPECT_TRUE(FlagsClear());
    EXPECT_EQ(gProtectCalls, 0);
    EXPECT_EQ(gFrameRateController.tickBusy.load(), 0);
}

} // namespace
