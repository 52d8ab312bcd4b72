/*
 * Plays out a random sequence of activities on a simulated clock. StartSession seeds the generator
 * and begins the first activity; each AdvanceSession moves the clock, replaces an activity whose
 * time is up and rolls the events of that one tick. All randomness comes from the script's own
 * generator, so with the same standard library a seed repeats its session, and one added or
 * removed draw changes everything after it.
 */
#include "session_script.h"

namespace {

uint64_t Between(SessionScript& s, uint64_t low, uint64_t high) {
    return std::uniform_int_distribution<uint64_t>(low, high)(s.random);
}

bool Chance(SessionScript& s, double p) {
    return std::bernoulli_distribution(p)(s.random);
}

// Where the player ends up after a transition or a load.
uint64_t AreaAfterHandoff(SessionScript& s) {
    // A new area comes up in 55% of cases, one from the range used so far in 15%, the previous one
    // in 10%, and otherwise the player stays. While there is no previous area its 10% also means
    // staying.
    uint64_t current = s.inputs.area;
    double roll = std::uniform_real_distribution<double>(0, 1)(s.random);
    uint64_t next = current;
    if (roll < 0.55) {
        next = ++s.nextNewArea;
    } else if (roll < 0.70) {
        next = Between(s, 0xA000, s.nextNewArea); // somewhere seen before
    } else if (roll < 0.80 && s.previousArea != 0) {
        next = s.previousArea;
    }
    // Staying put must not overwrite the previous area with the current one.
    if (next != current) {
        s.previousArea = current;
    }
    return next;
}

void BeginActivity(SessionScript& s) {
    SessionInputs& in = s.inputs;
    // What the activity before it left over.
    in.camera = CameraSlot::Object;
    in.cameraType = 0;
    in.transition = 0;
    // The limits are cumulative: 40% play, 10% cutscene, 10% menu, 25% transition, 10% loading, 5%
    // flicker. Only play sets wantsFirstPerson, so a transition after first-person play still
    // begins in first person.
    double roll = std::uniform_real_distribution<double>(0, 1)(s.random);
    if (roll < 0.40) {
        s.activity = Activity::Play;
        in.gameplay = true;
        in.wantsFirstPerson = Chance(s, 0.65);
        s.activityEnds = s.now + Between(s, 150, 40000);
    } else if (roll < 0.50) {
        s.activity = Activity::Cutscene;
        in.gameplay = Chance(s, 0.5);
        in.cameraType = static_cast<int32_t>(Between(s, 1, 4));
        s.activityEnds = s.now + Between(s, 1000, 30000);
    } else if (roll < 0.60) {
        s.activity = Activity::Menu;
        in.gameplay = false;
        s.activityEnds = s.now + Between(s, 400, 15000);
    } else if (roll < 0.85) {
        s.activity = Activity::Transition;
        in.gameplay = Chance(s, 0.5);
        in.transition = static_cast<uint16_t>(Between(s, 1, 0xFFFF));
        s.activityEnds = s.now + Between(s, 20, 2500);
    } else if (roll < 0.95) {
        s.activity = Activity::Loading;
        in.gameplay = Chance(s, 0.3);
        in.camera = Chance(s, 0.5) ? CameraSlot::Empty : CameraSlot::LowAddress;
        in.transition = static_cast<uint16_t>(Between(s, 0, 3));
        // Chosen before the area may be set to 0 below, because the choice starts from the current
        // area.
        s.areaAfterLoading = AreaAfterHandoff(s);
        if (Chance(s, 0.5)) {
            in.area = 0; // not known while loading
        }
        s.activityEnds = s.now + Between(s, 100, 5000);
    } else {
        s.activity = Activity::Flicker; // a transition of a tick or two
        in.transition = 1;
        s.activityEnds = s.now + Between(s, 0, 8);
    }
    // A hold has its own end time and may outlast the activity it began in; a new one can't begin
    // before that.
    if (s.holdEnds <= s.now && Chance(s, 0.08)) {
        in.hold = true;
        s.holdEnds = s.now + Between(s, 500, 6000);
    }
}

void EndActivity(SessionScript& s) {
    SessionInputs& in = s.inputs;
    // The other 30% of transitions end in the same area.
    if (s.activity == Activity::Transition && Chance(s, 0.7)) {
        in.area = AreaAfterHandoff(s);
    } else if (s.activity == Activity::Loading) {
        in.area = s.areaAfterLoading;
    }
}

// Mostly the worker's 5 ms, callers of TraceXInputState in between, at times a
// stall of the whole process.
uint64_t TickInterval(SessionScript& s) {
    // The mean step is 0.70 * 5 + 0.25 * 1.5 + 0.05 * 33.5, about 5.5 ms. A step of 0 is possible,
    // so two ticks may share one time.
    double roll = std::uniform_real_distribution<double>(0, 1)(s.random);
    if (roll < 0.70) {
        return Between(s, 4, 6);
    }
    if (roll < 0.95) {
        return Between(s, 0, 3);
    }
    return Between(s, 7, 60);
}

} // namespace

SessionScript StartSession(uint64_t seed, uint64_t start) {
    SessionScript s;
    s.random.seed(seed);
    s.now = start;
    s.nextNewArea = 0xA000;
    s.inputs.area = ++s.nextNewArea;
    BeginActivity(s);
    return s;
}

void AdvanceSession(SessionScript& s) {
    s.now += TickInterval(s);
    if (s.inputs.hold && s.now >= s.holdEnds) {
        s.inputs.hold = false;
    }
    // At most one activity ends per tick, and the next is timed from now, so a long stall skips
    // none.
    if (s.now >= s.activityEnds) {
        EndActivity(s);
        BeginActivity(s);
    }
    // Rolled anew on each tick, so each lasts one tick and comes about once in 2,000.
    s.inputs.coreSetsIntent = Chance(s, 0.0005);
    s.inputs.gameClearsFlag = Chance(s, 0.0005);
    // Within long play the player switches view now and then, and the VR
    // core's area value may change without a camera transition.
    if (s.activity == Activity::Play && Chance(s, 0.0002)) {
        s.inputs.wantsFirstPerson = !s.inputs.wantsFirstPerson;
    }
    if (s.activity == Activity::Play && Chance(s, 0.0001)) {
        s.inputs.area = AreaAfterHandoff(s);
    }
}
