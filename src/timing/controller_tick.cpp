#include "timing/controller_tick.h"

#include "module/diagnostic_log.h"
#include "module/platform.h"
#include "timing/frame_rate_controller.h"
#include "timing/limiter_patch.h"

#include <atomic>

namespace {

constexpr uint64_t kSustainMs = 500;
constexpr uint64_t kHandoffReadyMs = 500;
constexpr uint64_t kOriginAreaDelayMs = 1000;
constexpr uint64_t kAreaStableMs = 4000;

struct TickSample {
    bool gameplay;
    bool firstPerson;
    bool hold;
    uint64_t area;
    uint64_t now;
    bool cameraValid;
    int32_t cameraType;
    uint16_t transitionState;
};

bool ByteSet(const volatile uint8_t* byte) {
    return byte != nullptr && *byte != 0;
}

// A tick runs its decisions twice when they change something: first without
// writing, only to learn whether a byte of the game would change or a line would
// be logged; then, if so, again inside the write section, writing. A tick that
// changes nothing never takes the section.
struct TickPass {
    ControllerRunState* run;
    bool writes;  // false in the first run, which only looks
    bool changes; // the first run met a byte to change or a line to log
};

void SetGameByte(TickPass& pass, volatile uint8_t* byte, uint8_t value) {
    if (byte == nullptr || *byte == value) {
        return;
    }
    if (pass.writes) {
        *byte = value;
    } else {
        pass.changes = true;
    }
}

// Whether a line is to be logged now (only in the pass that writes).
bool Logs(TickPass& pass) {
    pass.changes = true;
    return pass.writes;
}

void ClearFlags(TickPass& pass) {
    const ControllerTarget& target = gFrameRateController.target;
    if (pass.writes) {
        ClearFrameFlags();
        return;
    }
    for (volatile uint8_t* flag : {target.frameFlag1, target.frameFlag2, target.frameFlag3}) {
        SetGameByte(pass, flag, 0);
    }
}

// The looking pass treats a patch not in place as a change (a write or a
// failure line) and one in place as holding; the writing pass decides.
bool ApplyPatch(TickPass& pass) {
    if (pass.writes) {
        return ApplyLimiterPatch();
    }
    if (!gFrameRateController.limiter.patched) {
        pass.changes = true;
        return false;
    }
    return true;
}

bool RestorePatch(TickPass& pass) {
    if (pass.writes) {
        return RestoreLimiterPatch();
    }
    if (gFrameRateController.limiter.patched) {
        pass.changes = true;
    }
    return true;
}

TickSample TakeSample() {
    const ControllerTarget& target = gFrameRateController.target;
    TickSample sample = {};
    if (target.runtimeFlagsFn != nullptr) {
        int flags = target.runtimeFlagsFn(kRuntimeFlagsRequest);
        sample.gameplay = (flags & kRuntimeFlagGameplay) != 0;
        sample.firstPerson = (flags & kRuntimeFlagFirstPerson) != 0;
        sample.hold = false;
    } else {
        sample.gameplay = ByteSet(target.gameplayFlag);
        sample.firstPerson = ByteSet(target.firstPersonFlag);
        sample.hold = ByteSet(target.holdFlag);
    }
    sample.area = target.areaId != nullptr ? *target.areaId : 0;
    sample.now = gPlatform.tickCount64();
    sample.cameraType = -1;
    sample.transitionState = 0;
    sample.cameraValid = ReadCameraControl(&sample.cameraType, &sample.transitionState);
    return sample;
}

void UpdateHandoffReadiness(const TickSample& s, bool edgeFired, ControllerRunState& run) {
    if (edgeFired) {
        run.handoffReadySince = 0;
    } else if (s.firstPerson && s.cameraValid && s.transitionState == 0) {
        if (run.handoffReadySince == 0) {
            run.handoffReadySince = s.now;
        } else if (s.now - run.handoffReadySince >= kHandoffReadyMs) {
            run.handoffReady = true;
        }
    } else {
        run.handoffReadySince = 0;
        run.handoffReady = false;
    }
    run.lastTransition = s.transitionState;
}

void GiveBackNative30(TickPass& pass) {
    const ControllerTarget& target = gFrameRateController.target;
    ClearFlags(pass);
    if (target.keepPatchOnHandoff) {
        if (Logs(pass)) {
            LogLine("Adaptive 60 FPS disabled; native 30 FPS restored for the flatscreen "
                    "camera/loading handoff.");
        }
    } else {
        bool restored = RestorePatch(pass);
        if (Logs(pass)) {
            LogLine("Adaptive 60 FPS disabled; native 30 FPS restored for camera/loading "
                    "handoff%s.",
                    restored ? "" : " (limiter-byte restore failed)");
        }
    }
}

void RunFrameRateMachine(const TickSample& s, TickPass& pass) {
    const ControllerTarget& target = gFrameRateController.target;
    ControllerRunState& run = *pass.run;
    bool gateOpen = s.gameplay && s.cameraValid && s.cameraType == 0 && s.transitionState == 0;
    if (!gateOpen) {
        if (run.enabled) {
            GiveBackNative30(pass);
        }
        run.sustainSince = 0;
        run.enabled = false;
        return;
    }
    if (!run.enabled) {
        if (run.sustainSince == 0) {
            run.sustainSince = s.now;
            return;
        }
        if (s.now - run.sustainSince < kSustainMs) {
            return;
        }
    }
    if (!ApplyPatch(pass)) {
        return;
    }
    if (!run.enabled && Logs(pass)) {
        LogLine("Sustained normal flatscreen gameplay detected; native 60 FPS enabled.");
    }
    run.enabled = true;
    SetGameByte(pass, target.frameFlag3, 0);
    SetGameByte(pass, target.frameFlag2, 1);
    SetGameByte(pass, target.frameFlag1, 1);
}

void RunSuspension(const TickSample& s, TickPass& pass) {
    const ControllerTarget& target = gFrameRateController.target;
    ControllerRunState& run = *pass.run;
    ClearFlags(pass);
    SetGameByte(pass, target.firstPersonIntent, 0);
    if (s.area != 0 && s.area != run.originArea && s.area != run.candidateArea) {
        run.candidateArea = s.area;
        run.candidateSince = 0;
    }
    bool inStableArea = (run.candidateArea != 0 && s.area == run.candidateArea) ||
                        (run.candidateArea == 0 && s.area == run.originArea &&
                         s.now - run.suspendedAt >= kOriginAreaDelayMs);
    bool stable = s.gameplay && !s.firstPerson && !s.hold && s.cameraValid &&
                  s.transitionState == 0 && s.area != 0 && inStableArea;
    if (!stable) {
        run.candidateSince = 0;
        return;
    }
    if (run.candidateSince == 0) {
        run.candidateSince = s.now;
        return;
    }
    if (s.now - run.candidateSince < kAreaStableMs) {
        return;
    }
    SetGameByte(pass, target.firstPersonIntent, 1);
    run.suspended = false;
    run.suspendedAt = 0;
    run.candidateSince = 0;
    if (Logs(pass)) {
        LogLine("Tovarra II Alpha area handoff remained stable for four seconds; first-person "
                "intent restored.");
    }
}

// Suspends first person and 60 FPS across an area hand-off ("Tovarra II" with
// the VR core's fixed locations only).
void SuspendForAreaHandoff(uint64_t area, uint64_t now, TickPass& pass) {
    const ControllerTarget& target = gFrameRateController.target;
    ControllerRunState& run = *pass.run;
    if (run.suspended || target.firstPersonIntent == nullptr) {
        return;
    }
    run.suspended = true;
    run.originArea = area;
    run.candidateArea = 0;
    run.suspendedAt = now;
    run.candidateSince = 0;
    SetGameByte(pass, target.firstPersonIntent, 0);
    ClearFlags(pass);
    RestorePatch(pass);
    run.enabled = false;
    if (Logs(pass)) {
        LogLine("Tovarra II area handoff detected from %s; first person suspended and native 30 "
                "FPS restored.",
                "Tovarra II's native CameraCtrl transition state");
    }
}

// The decisions of one tick; they write the game only in the pass that writes.
void RunTick(const TickSample& s, TickPass& pass) {
    ControllerRunState& run = *pass.run;
    bool edgeFired = !run.suspended && s.firstPerson && s.cameraValid && run.handoffReady &&
                     run.lastTransition == 0 && s.transitionState != 0;
    if (edgeFired) {
        SuspendForAreaHandoff(s.area, s.now, pass);
    }
    UpdateHandoffReadiness(s, edgeFired, run);
    if (run.suspended) {
        RunSuspension(s, pass);
    } else {
        RunFrameRateMachine(s, pass);
    }
}

} // namespace

void ControllerTick() {
    FrameRateController& controller = gFrameRateController;
    if (controller.state.load() != ControllerState::Armed) {
        return;
    }
    int32_t idle = 0;
    if (!controller.tickBusy.compare_exchange_strong(idle, 1)) {
        return;
    }
    // The runtime-flags export is the VR core's and may take its time: the sample
    // is taken outside the write section, so a shutdown never waits for it.
    if (controller.state.load() == ControllerState::Armed) {
        TickSample s = TakeSample();
        // The looking pass moves the run state itself (a copy to run it on would
        // cost the idle tick more than the write section did); the state before
        // it is kept for the pass that writes, which decides again from there.
        ControllerRunState before = controller.run;
        TickPass look = {&controller.run, false, false};
        RunTick(s, look);
        int32_t noWriter = 0;
        if (look.changes) {
            controller.run = before;
            if (controller.writeBusy.compare_exchange_strong(noWriter, 1)) {
                // A shutdown that began meanwhile restores the game itself.
                if (controller.state.load() == ControllerState::Armed) {
                    TickPass write = {&controller.run, true, false};
                    RunTick(s, write);
                }
                controller.writeBusy.exchange(0);
            }
        }
    }
    controller.tickBusy.exchange(0);
}

bool ReadCameraControl(int32_t* cameraType, uint16_t* transitionState) {
    const volatile uint64_t* slot = gFrameRateController.target.cameraControlSlot;
    if (slot == nullptr) {
        return false;
    }
    uint64_t address = *slot;
    if (address < kMinCameraControlAddress) {
        return false;
    }
    auto object = reinterpret_cast<const volatile uint8_t*>(address);
    *cameraType = *reinterpret_cast<const volatile int32_t*>(object + kCameraTypeOffset);
    *transitionState =
        *reinterpret_cast<const volatile uint16_t*>(object + kCameraTransitionOffset);
    return true;
}

void ClearFrameFlags() {
    const ControllerTarget& target = gFrameRateController.target;
    for (volatile uint8_t* flag : {target.frameFlag1, target.frameFlag2, target.frameFlag3}) {
        if (flag != nullptr) {
            *flag = 0;
        }
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
}
