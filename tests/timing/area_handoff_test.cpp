/*
 * Drives the frame-rate controller through camera transitions one tick at a time, on a clock the
 * test sets, and checks when it suspends 60 FPS, what it clears meanwhile and when it resumes.
 * Start brings a scene to first-person play at 60 FPS, Suspend adds the transition, and Settle
 * sets the inputs of a calm area; the tests then tick up to a time limit and just past it. Results
 * come from the controller's global run record, the bytes in the loaded images and the log.
 * NewLines moves a mark in the log, so a check sees just what was logged since the previous call.
 */
#include "controller_scene.h"
#include "timing_lines.h"

#include "timing/frame_rate_controller.h"

namespace {

// The top and bottom bits are both set: an id cut to 32 bits would come back as 1 and fail the
// originArea checks.
constexpr uint64_t kOrigin = 0xA000000000000001ull;
constexpr uint64_t kAreaB = 0xB0B;
constexpr uint64_t kAreaC = 0xC0C;

// "Tovarra II" with the VR core's fixed locations: first-person play at 60 FPS,
// then a camera transition at kSuspended.
class AreaHandoff : public ControllerScene {
  public:
    // One 5 ms step after the last tick of Start, so the transition is first seen on the tick
    // after readiness.
    static constexpr uint64_t kSuspended = kStart + 505;

    // An ASSERT_ macro returns only from the function it stands in, so callers wrap this in
    // ASSERT_NO_FATAL_FAILURE to stop as well. The intent byte is set to 1 by hand, so that a
    // later 0 shows a tick has cleared it.
    void Start(CoreKind core = CoreKind::Fixed) {
        ASSERT_NO_FATAL_FAILURE(Load({false, true, core, Title::TovarraII, ""}));
        ASSERT_EQ(Arm(), 2);
        // Drops the lines logged while loading and arming; the check at the end is for the ticks'
        // lines alone.
        NewLines();
        *CoreAt(row().firstPersonIntentRva) = 1;
        OpenGate();
        SetFirstPerson(true);
        SetArea(kOrigin);
        // The last tick, at 500 ms, completes the stretch that both 60 FPS and handoffReady need.
        TickEvery(kStart, kStart + 500);
        ASSERT_TRUE(FlagsAt60());
        ASSERT_TRUE(run().handoffReady);
        ASSERT_EQ(NewLines(), std::vector<std::string>{kEnabledLine});
    }
    void Suspend() {
        ASSERT_NO_FATAL_FAILURE(Start());
        SetTransition(1);
        Tick(kSuspended);
        ASSERT_TRUE(run().suspended);
        ASSERT_EQ(NewLines(), std::vector<std::string>{kHandoffDetectedLine});
    }
    // After the transition: gameplay on, first person off, in `area`.
    void Settle(uint64_t area) {
        // Only inputs change here; the controller sees them at the caller's next tick. Gameplay is
        // still on from OpenGate.
        SetTransition(0);
        SetFirstPerson(false);
        SetArea(area);
    }
    const ControllerRunState& run() const { return gFrameRateController.run; }
};

TEST_F(AreaHandoff, ATransitionInFirstPersonSuspendsAndRestoresTheGame) {
    ASSERT_NO_FATAL_FAILURE(Suspend());
    EXPECT_EQ(Intent(), 0);
    EXPECT_TRUE(FlagsClear());
    EXPECT_TRUE(SiteIsOriginal()) << "restored although the title keeps its patch otherwise";
    EXPECT_FALSE(run().enabled);
    EXPECT_EQ(run().originArea, kOrigin);
    EXPECT_EQ(run().suspendedAt, kSuspended);
    EXPECT_EQ(run().candidateArea, 0u);
    EXPECT_EQ(run().candidateSince, 0u);
    EXPECT_EQ(run().sustainSince, kStart) << "left as it was";
    TickEvery(kSuspended + 5, kSuspended + 100);
    EXPECT_TRUE(NewLines().empty()) << "the edge fires once per transition";
}

// The suspending tick has already left these bytes at 0, so they are set to 1 again; otherwise the
// checks would pass without any further clearing.
TEST_F(AreaHandoff, EverySuspendedTickClearsTheFlagsAndTheIntent) {
    ASSERT_NO_FATAL_FAILURE(Suspend());
    *GameAt(row().frameFlag1Rva) = 1;
    *GameAt(row().frameFlag2Rva) = 1;
    *CoreAt(row().firstPersonIntentRva) = 1;
    Tick(kSuspended + 5);
    EXPECT_TRUE(FlagsClear());
    EXPECT_EQ(Intent(), 0);
}

// Each byte alone, as the game may set any one of them: the tick's looking pass
// must see it, or the tick writes nothing.
struct SetByte {
    const char* name;
    // A pointer to member: the table picks the column, and row() supplies the location for the
    // title of the scene.
    uint32_t TitleRow::*rva;
    bool inCore;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SetByte. Failure messages then show the name instead of raw bytes.
void PrintTo(const SetByte& c, std::ostream* os) {
    *os << c.name;
}

const SetByte kSetBytes[] = {
    {"FrameFlag1", &TitleRow::frameFlag1Rva, false},
    {"FrameFlag2", &TitleRow::frameFlag2Rva, false},
    {"FrameFlag3", &TitleRow::frameFlag3Rva, false},
    {"FirstPersonIntent", &TitleRow::firstPersonIntentRva, true},
};

class SuspendedByte : public AreaHandoff, public testing::WithParamInterface<SetByte> {};

TEST_P(SuspendedByte, SetAloneIsClearedByTheNextTick) {
    ASSERT_NO_FATAL_FAILURE(Suspend());
    const SetByte& c = GetParam();
    uint8_t* byte = c.inCore ? CoreAt(row().*c.rva) : GameAt(row().*c.rva);
    *byte = 1;
    Tick(kSuspended + 5);
    EXPECT_EQ(*byte, 0);
}

INSTANTIATE_TEST_SUITE_P(Handoff, SuspendedByte, testing::ValuesIn(kSetBytes),
                         [](const testing::TestParamInfo<SetByte>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs them unique within the suite, so new table rows
                             // must keep to that.
                             return std::string(info.param.name);
                         });

// The 4000 ms count from the first tick with the transition over, not from the first sight of the
// area. B is the candidate from +100, the count starts at +200, so +4199 is still suspended and
// +4200 resumes.
TEST_F(AreaHandoff, ResumesAfterFourSecondsStableInANewArea) {
    ASSERT_NO_FATAL_FAILURE(Suspend());
    TickEvery(kSuspended + 5, kSuspended + 95);
    SetArea(kAreaB); // still in the transition: B becomes the candidate
    TickEvery(kSuspended + 100, kSuspended + 195);
    EXPECT_EQ(run().candidateArea, kAreaB);
    EXPECT_EQ(run().candidateSince, 0u);
    Settle(kAreaB);
    const uint64_t stableFrom = kSuspended + 200;
    TickEvery(stableFrom, stableFrom + 3995);
    // TickEvery moves in steps of 5 ms, so this single tick covers the last millisecond before the
    // limit.
    Tick(stableFrom + 3999);
    EXPECT_TRUE(run().suspended);
    EXPECT_EQ(Intent(), 0);
    EXPECT_TRUE(NewLines().empty());
    Tick(stableFrom + 4000);
    EXPECT_FALSE(run().suspended);
    EXPECT_EQ(Intent(), 1);
    EXPECT_EQ(run().suspendedAt, 0u);
    EXPECT_EQ(run().candidateSince, 0u);
    EXPECT_EQ(run().candidateArea, kAreaB) << "left as it was";
    EXPECT_EQ(run().originArea, kOrigin) << "left as it was";
    EXPECT_EQ(NewLines(), std::vector<std::string>{kHandoffResumedLine});
    EXPECT_TRUE(FlagsClear());

    // The stretch that began before the suspension still counts.
    Tick(stableFrom + 4005);
    // sustainSince still holds kStart, far more than 500 ms back, so one tick is enough.
    EXPECT_TRUE(FlagsAt60());
    EXPECT_TRUE(SiteIsNops());
    EXPECT_EQ(NewLines(), std::vector<std::string>{kEnabledLine});
}

TEST_F(AreaHandoff, AClosedGateAfterTheResumptionStartsTheStretchAnew) {
    ASSERT_NO_FATAL_FAILURE(Suspend());
    Settle(kAreaB);
    TickEvery(kSuspended + 5, kSuspended + 4005);
    ASSERT_FALSE(run().suspended);
    // One tick with camera type 3 closes the gate. The stretch begins again at +4015, so 60 FPS is
    // back at +4515 and not yet at +4510.
    SetCameraType(3);
    Tick(kSuspended + 4010);
    SetCameraType(0);
    TickEvery(kSuspended + 4015, kSuspended + 4510);
    EXPECT_TRUE(FlagsClear());
    Tick(kSuspended + 4515);
    EXPECT_TRUE(FlagsAt60());
}

// In the origin area the count may not start until 1000 ms after the suspension: candidateSince is
// 0 at +999 and set at +1000, and 4000 ms later, at +5000, the controller resumes.
TEST_F(AreaHandoff, BackInTheOriginItResumesOneSecondLaterAtTheEarliest) {
    ASSERT_NO_FATAL_FAILURE(Suspend());
    Settle(kOrigin);
    TickEvery(kSuspended + 5, kSuspended + 995);
    EXPECT_EQ(run().candidateSince, 0u);
    Tick(kSuspended + 999);
    EXPECT_EQ(run().candidateSince, 0u);
    Tick(kSuspended + 1000);
    EXPECT_EQ(run().candidateSince, kSuspended + 1000);
    TickEvery(kSuspended + 1005, kSuspended + 4995);
    Tick(kSuspended + 4999);
    EXPECT_TRUE(run().suspended);
    Tick(kSuspended + 5000);
    EXPECT_FALSE(run().suspended);
    EXPECT_EQ(NewLines(), std::vector<std::string>{kHandoffResumedLine});
}

// Eleven seconds back in the origin neither resume nor replace B as the candidate. They do end B's
// count, which starts afresh at +12005 and completes at +16005.
TEST_F(AreaHandoff, OnceAnotherAreaWasSeenTheOriginNoLongerCounts) {
    ASSERT_NO_FATAL_FAILURE(Suspend());
    Settle(kAreaB);
    TickEvery(kSuspended + 5, kSuspended + 1000);
    SetArea(kOrigin);
    TickEvery(kSuspended + 1005, kSuspended + 12000);
    EXPECT_TRUE(run().suspended);
    EXPECT_EQ(run().candidateArea, kAreaB);
    SetArea(kAreaB);
    TickEvery(kSuspended + 12005, kSuspended + 16000);
    EXPECT_TRUE(run().suspended);
    Tick(kSuspended + 16005);
    EXPECT_FALSE(run().suspended);
}

// B had counted for almost 2000 ms when C appears. None of that carries over: C counts from +2005
// to +6005.
TEST_F(AreaHandoff, AThirdAreaBecomesTheCandidate) {
    ASSERT_NO_FATAL_FAILURE(Suspend());
    Settle(kAreaB);
    TickEvery(kSuspended + 5, kSuspended + 2000);
    SetArea(kAreaC);
    Tick(kSuspended + 2005);
    EXPECT_EQ(run().candidateArea, kAreaC);
    EXPECT_EQ(run().candidateSince, kSuspended + 2005) << "a new candidate's first tick counts";
    TickEvery(kSuspended + 2010, kSuspended + 6000);
    EXPECT_TRUE(run().suspended);
    Tick(kSuspended + 6005);
    EXPECT_FALSE(run().suspended);
}

// A condition that keeps an area from being stable, with the call that brings it about and the one
// that ends it. Plain function pointers take only lambdas without captures, so the scene is passed
// in.
struct Unstable {
    const char* name;
    void (*disturb)(AreaHandoff& scene);
    void (*calm)(AreaHandoff& scene);
};

const Unstable kUnstable[] = {
    {"AreaZero", [](AreaHandoff& s) { s.SetArea(0); }, [](AreaHandoff& s) { s.SetArea(kAreaB); }},
    {"Hold", [](AreaHandoff& s) { s.SetHold(true); }, [](AreaHandoff& s) { s.SetHold(false); }},
    {"FirstPersonBack", [](AreaHandoff& s) { s.SetFirstPerson(true); },
     [](AreaHandoff& s) { s.SetFirstPerson(false); }},
    {"GameplayOff", [](AreaHandoff& s) { s.SetGameplay(false); },
     [](AreaHandoff& s) { s.SetGameplay(true); }},
    {"NoCamera", [](AreaHandoff& s) { s.SetCameraPresent(false); },
     [](AreaHandoff& s) { s.SetCameraPresent(true); }},
    {"Transition", [](AreaHandoff& s) { s.SetTransition(2); },
     [](AreaHandoff& s) { s.SetTransition(0); }},
};

void PrintTo(const Unstable& u, std::ostream* os) {
    *os << u.name;
}

class UnstableAreas : public AreaHandoff, public testing::WithParamInterface<Unstable> {};

// The disturbance comes about 3000 ms into the count and outlasts a whole count, so neither the
// time already counted nor the time spent disturbed may lead to a resumption. The full 4000 ms
// then run from +12005 to +16005. The transition row uses state 2, so 1 is not the only state that
// disturbs.
TEST_P(UnstableAreas, HoldTheSuspensionAndRestartTheStretch) {
    ASSERT_NO_FATAL_FAILURE(Suspend());
    Settle(kAreaB);
    TickEvery(kSuspended + 5, kSuspended + 3000);
    GetParam().disturb(*this);
    TickEvery(kSuspended + 3005, kSuspended + 12000);
    EXPECT_TRUE(run().suspended);
    EXPECT_EQ(run().candidateSince, 0u);
    GetParam().calm(*this);
    TickEvery(kSuspended + 12005, kSuspended + 16000);
    EXPECT_TRUE(run().suspended);
    Tick(kSuspended + 16005);
    EXPECT_FALSE(run().suspended);
    EXPECT_EQ(NewLines(), std::vector<std::string>{kHandoffResumedLine});
}

INSTANTIATE_TEST_SUITE_P(Handoff, UnstableAreas, testing::ValuesIn(kUnstable),
                         [](const testing::TestParamInfo<Unstable>& info) {
                             return std::string(info.param.name);
                         });

// Type 3 closes the 60 FPS gate in an earlier test, yet with type 5 throughout the count still
// completes at +4005.
TEST_F(AreaHandoff, TheCameraTypePlaysNoPartInStability) {
    ASSERT_NO_FATAL_FAILURE(Suspend());
    Settle(kAreaB);
    SetCameraType(5);
    TickEvery(kSuspended + 5, kSuspended + 4005);
    EXPECT_FALSE(run().suspended);
}

struct ReadinessCase {
    const char* name;
    uint64_t transitionAt; // ms after the first first-person tick
    bool gameplay;
    bool suspends;
};

// A transition on the very tick that would complete readiness does not suspend; one step later it
// does. The last row shows that readiness does not depend on gameplay.
const ReadinessCase kReadiness[] = {
    {"TransitionOnTheReadinessTick", 500, true, false},
    {"TransitionOnTheTickAfter", 505, true, true},
    {"TransitionBeforeReadiness", 300, true, false},
    {"ReadyWithoutGameplay", 505, false, true},
};

void PrintTo(const ReadinessCase& c, std::ostream* os) {
    *os << c.name;
}

class Readiness : public AreaHandoff, public testing::WithParamInterface<ReadinessCase> {};

TEST_P(Readiness, NeedsFiveHundredMsOfSettledFirstPerson) {
    const ReadinessCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Load(SceneSetup{}));
    ASSERT_EQ(Arm(), 2);
    NewLines();
    OpenGate();
    // Has to follow OpenGate, which turns gameplay on.
    SetGameplay(c.gameplay);
    SetFirstPerson(true);
    SetArea(kOrigin);
    // Stops one step before the transition: for 500 the last calm tick is at 495, 5 ms short of
    // ready.
    TickEvery(kStart, kStart + c.transitionAt - 5);
    SetTransition(1);
    TickEvery(kStart + c.transitionAt, kStart + c.transitionAt + 2000);
    EXPECT_EQ(run().suspended, c.suspends);
    bool detected = false;
    // Other lines, such as the one for enabling 60 FPS, may be logged too, so it searches for its
    // own.
    for (const std::string& line : NewLines()) {
        detected = detected || line == kHandoffDetectedLine;
    }
    EXPECT_EQ(detected, c.suspends);
}

INSTANTIATE_TEST_SUITE_P(Handoff, Readiness, testing::ValuesIn(kReadiness),
                         [](const testing::TestParamInfo<ReadinessCase>& info) {
                             return std::string(info.param.name);
                         });

// Without first person, or in export mode, the transition is a plain camera
// hand-off: 30 FPS back, the NOPs kept.
struct PlainHandoff {
    const char* name;
    CoreKind core;
    bool firstPerson;
};

const PlainHandoff kPlainHandoffs[] = {
    {"FirstPersonOff", CoreKind::Fixed, false},
    {"ExportMode", CoreKind::Export, true},
};

void PrintTo(const PlainHandoff& c, std::ostream* os) {
    *os << c.name;
}

class PlainHandoffs : public AreaHandoff, public testing::WithParamInterface<PlainHandoff> {};

// Start asserts handoffReady in both cases, so readiness alone does not bring a suspension.
TEST_P(PlainHandoffs, NeverSuspend) {
    ASSERT_NO_FATAL_FAILURE(Start(GetParam().core));
    SetFirstPerson(GetParam().firstPerson);
    // Lets the controller see the changed first-person input once before the transition begins.
    Tick(kSuspended - 1);
    SetTransition(1);
    TickEvery(kSuspended, kSuspended + 6000);
    EXPECT_FALSE(run().suspended);
    EXPECT_EQ(Intent(), 1);
    EXPECT_TRUE(FlagsClear());
    EXPECT_TRUE(SiteIsNops());
    EXPECT_EQ(NewLines(), std::vector<std::string>{kFlatscreenDisabledLine});
    SetTransition(0);
    TickEvery(kSuspended + 6005, kSuspended + 6505);
    EXPECT_TRUE(FlagsAt60());
    // Counted from SetUp, so the total includes the first enabling.
    EXPECT_EQ(gProtectCalls, 2) << "re-enabled without a protection change";
}

INSTANTIATE_TEST_SUITE_P(Handoff, PlainHandoffs, testing::ValuesIn(kPlainHandoffs),
                         [](const testing::TestParamInfo<PlainHandoff>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(AreaHandoff, ASecondHandoffAfterResumingSuspendsAgain) {
    ASSERT_NO_FATAL_FAILURE(Suspend());
    Settle(kAreaB);
    TickEvery(kSuspended + 5, kSuspended + 4005);
    ASSERT_FALSE(run().suspended);
    SetFirstPerson(true); // the VR core gives first person back
    // First person has to last 500 ms anew: from +4010 that is complete at +4510, before the
    // transition at +4605.
    TickEvery(kSuspended + 4010, kSuspended + 4600);
    ASSERT_TRUE(run().handoffReady);
    SetTransition(1);
    // The area changes together with the transition, and originArea takes the value of that tick,
    // C rather than B.
    SetArea(kAreaC);
    Tick(kSuspended + 4605);
    EXPECT_TRUE(run().suspended);
    EXPECT_EQ(run().originArea, kAreaC);
    EXPECT_EQ(run().candidateArea, 0u);
    EXPECT_EQ(NewLines(),
              (std::vector<std::string>{kHandoffResumedLine, kEnabledLine, kHandoffDetectedLine}));
}

} // namespace
