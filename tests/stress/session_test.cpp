/*
 * Replays a scripted session against the real controller and checks every tick with a model of its
 * own. Each round advances the script, applies the writes of others, shows the inputs, ticks the
 * controller and passes the sample to CheckTick. The model keeps its progress in Watch and works
 * from the inputs, with the controller's state before the tick as the starting point for edges.
 * The changes counted on the way must match the log and the protection calls at the end. The first
 * broken rule ends the session.
 */
#include "controller_scene.h"
#include "session_script.h"
#include "timing_lines.h"

#include "timing/frame_rate_controller.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <sstream>

// Hours of simulated play, one tick at a time on the test's clock: after every
// tick the controller's record, the game's bytes and the VR core's intent byte
// must agree with each other and with what the inputs allowed.

namespace {

// The waits the controller is held to: open gate before 60 FPS, first person before a hand-off can
// be noticed, time before the origin area counts as the destination, and the stable stretch before
// resuming.
constexpr uint64_t kSustainMs = 500;
constexpr uint64_t kReadyMs = 500;
constexpr uint64_t kOriginDelayMs = 1000;
constexpr uint64_t kStableMs = 4000;
constexpr uint64_t kHourMs = 3'600'000;

struct SessionCase {
    const char* name;
    uint64_t seed;
    CoreKind core;
    uint64_t hours;
};

void PrintTo(const SessionCase& c, std::ostream* out) {
    *out << c.name;
}

// These count changes from one tick to the next, not the ticks spent in a state.
struct Transitions {
    uint64_t ticks = 0;
    uint64_t enabled = 0;
    uint64_t disabled = 0; // by a closed gate
    uint64_t suspended = 0;
    uint64_t resumed = 0;
    uint64_t patched = 0;
    uint64_t restored = 0;
};

// What the inputs allow, followed tick by tick on the test's side: the stretch
// of open-gate ticks, hand-off readiness, and the stable stretch that ends a
// suspension.
struct Watch {
    // A start time means something only while the running flag beside it is set; otherwise it is
    // left from an earlier stretch.
    bool openRunning = false;
    uint64_t openSince = 0;
    bool readyRunning = false;
    uint64_t readySince = 0;
    bool ready = false;
    uint16_t lastTransition = 0;
    bool suspended = false;
    uint64_t suspendedAt = 0;
    uint64_t origin = 0;
    uint64_t latestOther = 0; // the last area seen in the suspension but the origin
    bool stableRunning = false;
    uint64_t stableSince = 0;
    uint64_t stableArea = 0;
};

// The tick's sample as the controller should see it.
struct Seen {
    bool gameplay;
    bool firstPerson;
    bool hold;
    uint64_t area;
    bool cameraValid;
    int32_t cameraType;
    uint16_t transition;
    uint64_t now;
};

// Copied before the tick, so that CheckTick can tell a change made by this tick from a state that
// was already there.
struct Before {
    ControllerRunState run;
    bool patched;
};

class Session : public ControllerScene, public testing::WithParamInterface<SessionCase> {
  public:
    bool FixedMode() const { return GetParam().core == CoreKind::Fixed; }

    void Show(const SessionInputs& in, uint8_t intent) {
        SetGameplay(in.gameplay);
        // The VR core leaves first person while the controller holds its intent at 0.
        SetFirstPerson(in.wantsFirstPerson && (!FixedMode() || intent != 0));
        SetHold(in.hold);
        SetArea(in.area);
        switch (in.camera) {
        case CameraSlot::Object:
            SetCameraPresent(true);
            break;
        case CameraSlot::Empty:
            SetCameraSlot(0);
            break;
        case CameraSlot::LowAddress:
            // A slot value that is not null but must still count as no camera; SeenNow expects it
            // to be treated like the empty slot.
            SetCameraSlot(0xFFFF);
            break;
        }
        SetCameraType(in.cameraType);
        SetTransition(in.transition);
    }

    // Takes the intent byte as it was before the tick, since the tick itself may change it.
    // Without a camera object the type must read as -1 and the transition as 0, whatever the
    // script holds: loading with transition 2 and an empty slot gives no hand-off edge. In export
    // mode hold and area are expected as false and 0.
    Seen SeenNow(const SessionInputs& in, uint8_t intent, uint64_t now) const {
        bool valid = in.camera == CameraSlot::Object;
        bool fixed = FixedMode();
        return Seen{in.gameplay,
                    in.wantsFirstPerson && (!fixed || intent != 0),
                    fixed && in.hold,
                    fixed ? in.area : 0,
                    valid,
                    valid ? in.cameraType : -1,
                    valid ? in.transition : uint16_t{0},
                    now};
    }

    // Checks one tick; an empty result when everything holds.
    std::string CheckTick(const Seen& s, const Before& b, Watch& w, Transitions& t);

    std::string Describe(const Seen& s, const Watch& w) const {
        const ControllerRunState& run = gFrameRateController.run;
        std::array<uint8_t, 3> flags = FrameFlags();
        std::ostringstream out;
        // The flags and the intent are bytes, which a stream would print as characters without the
        // conversion to int.
        out << "at t=" << s.now << " gameplay=" << s.gameplay << " firstPerson=" << s.firstPerson
            << " hold=" << s.hold << " area=" << s.area << " cameraValid=" << s.cameraValid
            << " type=" << s.cameraType << " transition=" << s.transition
            << " | enabled=" << run.enabled << " suspended=" << run.suspended
            << " patched=" << gFrameRateController.limiter.patched << " flags=" << int(flags[0])
            << int(flags[1]) << int(flags[2]) << " intent=" << int(Intent())
            << " origin=" << run.originArea << " candidate=" << run.candidateArea
            << " candidateSince=" << run.candidateSince << " suspendedAt=" << run.suspendedAt
            << " | expected: origin=" << w.origin << " latest other area=" << w.latestOther
            << " stable in " << w.stableArea << " since " << w.stableSince
            << " suspendedAt=" << w.suspendedAt;
        return out.str();
    }
};

// Compares the controller with the bytes in memory first, then follows the hand-off, the
// suspension and the frame-rate gate in that order, since each step uses the result of the one
// before. It returns at the first broken rule, when Watch may be only partly updated, so the
// session can't go on after a failure.
std::string Session::CheckTick(const Seen& s, const Before& b, Watch& w, Transitions& t) {
    const FrameRateController& c = gFrameRateController;
    const ControllerRunState& run = c.run;
    const bool patched = c.limiter.patched;

    // The same at every tick, whatever happened.
    if (c.state.load() != ControllerState::Armed || c.tickBusy.load() != 0) {
        return "the controller left Armed or kept its tick guard";
    }
    const bool nops = SiteIsNops();
    if (!nops && !SiteIsOriginal()) {
        return "the limiter site holds neither the game's bytes nor the NOPs";
    }
    if (patched != nops) {
        return "patched disagrees with the site's bytes";
    }
    if (!FlagsAt60() && !FlagsClear()) {
        return "the frame flags are neither 1,1,0 nor 0,0,0";
    }
    if (FlagsAt60() != run.enabled) {
        return "frame flags 1,1,0 without 60 FPS enabled, or the other way round";
    }
    // The reverse is allowed: with 60 FPS off by a closed gate the NOPs may stay in place.
    if (run.enabled && (run.suspended || !patched)) {
        return "enabled while suspended or without the patch";
    }
    if (run.suspended && (Intent() != 0 || !FlagsClear() || nops)) {
        return "suspended, but the intent byte, the flags or the site are not back to native";
    }
    if (!run.suspended && Intent() != 1) {
        return "the intent byte is not 1 outside a suspension";
    }

    // The hand-off edge and readiness, from the inputs alone.
    const bool edge = !w.suspended && s.firstPerson && s.cameraValid && w.ready &&
                      w.lastTransition == 0 && s.transition != 0;
    // Export mode goes through the same edge but must not suspend.
    const bool suspends = edge && FixedMode();
    if (edge) {
        // The edge ends the stretch but leaves `ready` as it is; a next tick still in transition
        // or out of first person clears it.
        w.readyRunning = false;
    } else if (s.firstPerson && s.cameraValid && s.transition == 0) {
        if (!w.readyRunning) {
            w.readyRunning = true;
            w.readySince = s.now;
        } else if (s.now - w.readySince >= kReadyMs) {
            // Set after the edge was worked out, so it counts from the next tick. First person
            // seen at 1000 and 1500 makes it ready at 1500, and a transition on the tick after
            // that is an edge.
            w.ready = true;
        }
    } else {
        w.readyRunning = false;
        w.ready = false;
    }
    // The edge needs a 0 here, so a transition lasting many ticks gives only one.
    w.lastTransition = s.transition;

    bool resumes = false;
    if (suspends) {
        w.suspended = true;
        w.suspendedAt = s.now;
        w.origin = s.area;
        // Forgets the areas of an earlier suspension, which would otherwise pass for the
        // destination of this one.
        w.latestOther = 0;
        w.stableRunning = false;
    }
    if (w.suspended) {
        if (s.area != 0 && s.area != w.origin) {
            // Area 0 is not stored, so a destination survives a stretch of loading where the area
            // is unknown.
            w.latestOther = s.area;
        }
        // Once another area has been seen, only the latest one counts. From origin 0xA001 to
        // 0xA002 and back to 0xA001, the player is not in the destination, however long the stay.
        bool inArea = w.latestOther != 0
                          ? s.area == w.latestOther
                          : s.area == w.origin && s.now - w.suspendedAt >= kOriginDelayMs;
        bool stable = s.gameplay && !s.firstPerson && !s.hold && s.cameraValid &&
                      s.transition == 0 && s.area != 0 && inArea;
        if (!stable) {
            w.stableRunning = false;
        } else if (!w.stableRunning || w.stableArea != s.area) {
            w.stableRunning = true;
            w.stableSince = s.now;
            w.stableArea = s.area;
        } else if (s.now - w.stableSince >= kStableMs) {
            resumes = true;
        }
    }
    // Both sides are compared as edges, so a missing suspension and an unexpected one are both
    // caught on the tick they happen.
    if (suspends != (!b.run.suspended && run.suspended)) {
        return suspends ? "no suspension at a transition after 500 ms of first person"
                        : "suspended without the hand-off edge";
    }
    if (resumes) {
        // The origin becomes stable 1000 ms after the suspension at the earliest, so resuming
        // there takes at least 5000 ms; any other area takes at least 4000.
        if (s.now - w.suspendedAt < kStableMs ||
            (s.area == w.origin && s.now - w.suspendedAt < kOriginDelayMs + kStableMs)) {
            return "resumed too early after the suspension began";
        }
        w.suspended = false;
        w.stableRunning = false;
    }
    if (resumes != (b.run.suspended && !run.suspended)) {
        return resumes ? "no resumption after four stable seconds in the new area"
                       : "resumed without four stable seconds in one area";
    }
    if (run.suspended != w.suspended) {
        return "suspension state differs from what the inputs allow";
    }

    // The frame-rate machine runs on ticks that neither begin nor end a suspension
    // nor fall inside one.
    const bool machineRan = !b.run.suspended && !suspends;
    const bool gateOpen = s.gameplay && s.cameraValid && s.cameraType == 0 && s.transition == 0;
    bool expectEnabled = false;
    if (machineRan) {
        if (!gateOpen) {
            w.openRunning = false;
        } else if (!w.openRunning) {
            w.openRunning = true;
            w.openSince = s.now;
        } else {
            // The first open tick only starts the stretch. Once enabled, the state needs no
            // further wait and holds until the gate closes.
            expectEnabled = b.run.enabled || s.now - w.openSince >= kSustainMs;
        }
    }
    // On ticks where the machine did not run the expected value is still false, so a suspension
    // must also have switched 60 FPS off.
    if (run.enabled != expectEnabled) {
        return run.enabled ? "60 FPS on without 500 ms of open gate on this tick"
                           : "60 FPS off although the gate has been open for 500 ms";
    }
    if (run.enabled && !b.run.enabled && s.now - w.openSince < kSustainMs) {
        return "enabled before the gate was open for 500 ms";
    }

    ++t.ticks;
    t.enabled += !b.run.enabled && run.enabled;
    // A hand-off switches 60 FPS off too, but it is counted as a suspension and logs a line of its
    // own.
    t.disabled += b.run.enabled && !run.enabled && !suspends;
    t.suspended += suspends;
    t.resumed += resumes;
    t.patched += !b.patched && patched;
    t.restored += b.patched && !patched;
    return {};
}

size_t CountOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

TEST_P(Session, KeepsItsInvariantsOnEveryTick) {
    const SessionCase& c = GetParam();
    SceneSetup setup;
    setup.core = c.core;
    ASSERT_NO_FATAL_FAILURE(Load(setup));
    ASSERT_EQ(Arm(), 2);
    // Remembered so that the lines written while arming can be cut off before the session's lines
    // are counted.
    const size_t armingLines = Log().size();
    *CoreAt(RowOf(Title::TovarraII).firstPersonIntentRva) = 1; // the VR core's own value

    SessionScript script = StartSession(c.seed, kStart);
    // At a mean step of about 5.5 ms, three hours come to nearly two million ticks.
    const uint64_t end = kStart + c.hours * kHourMs;
    Watch watch;
    Transitions seen;
    while (script.now < end) {
        AdvanceSession(script);
        if (script.inputs.coreSetsIntent) {
            *CoreAt(RowOf(Title::TovarraII).firstPersonIntentRva) = 1;
        }
        if (script.inputs.gameClearsFlag) {
            *GameAt(row().frameFlag1Rva) = 0;
        }
        // Read after the writes above and used for both Show and SeenNow, so the model sees the
        // same byte as the scene. During a suspension the VR core may just have written 1 here,
        // and the tick must put it back to 0.
        const uint8_t intent = Intent();
        Show(script.inputs, intent);
        Before before{gFrameRateController.run, gFrameRateController.limiter.patched};
        Tick(script.now);
        Seen s = SeenNow(script.inputs, intent, script.now);
        std::string broken = CheckTick(s, before, watch, seen);
        if (!broken.empty()) {
            FAIL() << broken << " (tick " << seen.ticks << ", " << Describe(s, watch) << ")";
        }
    }

    std::printf("session %s: %" PRIu64 " ticks over %" PRIu64 " simulated hours; 60 FPS enabled "
                "%" PRIu64 ", disabled %" PRIu64 ", suspended %" PRIu64 ", resumed %" PRIu64
                "; limiter patched %" PRIu64 ", restored %" PRIu64 "\n",
                c.name, seen.ticks, c.hours, seen.enabled, seen.disabled, seen.suspended,
                seen.resumed, seen.patched, seen.restored);
    RecordProperty("ticks", std::to_string(seen.ticks));
    RecordProperty("enabled", std::to_string(seen.enabled));
    RecordProperty("suspended", std::to_string(seen.suspended));

    // A session in which nothing switched would pass each check in CheckTick without testing much.
    EXPECT_GT(seen.enabled, 0u);
    EXPECT_GT(seen.disabled, 0u);
    if (FixedMode()) {
        EXPECT_GT(seen.suspended, 0u);
        EXPECT_GT(seen.resumed, 0u);
    } else {
        EXPECT_EQ(seen.suspended, 0u) << "no area hand-off in export mode";
    }
    EXPECT_EQ(gProtectCalls, static_cast<int>(2 * (seen.patched + seen.restored)))
        << "each rewrite of the site changes its protection and puts it back";

    std::vector<std::string> lines = Log();
    lines.erase(lines.begin(), lines.begin() + static_cast<ptrdiff_t>(armingLines));
    EXPECT_EQ(CountOf(lines, kEnabledLine), seen.enabled);
    EXPECT_EQ(CountOf(lines, kFlatscreenDisabledLine), seen.disabled);
    EXPECT_EQ(CountOf(lines, kHandoffDetectedLine), seen.suspended);
    EXPECT_EQ(CountOf(lines, kHandoffResumedLine), seen.resumed);
    // The four kinds of line must make up the whole log, so an unexpected or repeated line fails
    // here.
    EXPECT_EQ(lines.size(), seen.enabled + seen.disabled + seen.suspended + seen.resumed)
        << "no other line";
}

// The seeds are fixed so that a failing tick can be reached again. Only the last case runs in
// export mode, where no suspension may occur.
INSTANTIATE_TEST_SUITE_P(
    Seeds, Session,
    testing::Values(SessionCase{"FixedLocationsSeed1", 0x5EED0001, CoreKind::Fixed, 3},
                    SessionCase{"FixedLocationsSeed2", 0x5EED0002, CoreKind::Fixed, 3},
                    SessionCase{"FixedLocationsSeed3", 0x5EED0003, CoreKind::Fixed, 3},
                    SessionCase{"ExportModeSeed4", 0x5EED0004, CoreKind::Export, 2}),
    [](const testing::TestParamInfo<SessionCase>& info) { return std::string(info.param.name); });

} // namespace
