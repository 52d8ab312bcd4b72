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

void UpdateHandoffReadiness(const TickSample& s, bool edgeFired) {
    ControllerRunState& run = gFrameRateController.run;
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

void GiveBackNative30() {
    const ControllerTarget& target = gFrameRateController.target;
    ClearFrameFlags();
    if (target.keepPatchOnHandoff) {
        LogLine("Adaptive 60 FPS disabled; native 30 FPS restored for the flatscreen "
                "camera/loading handoff.");
    } else {
        bool restored = RestoreLimiterPatch();
        LogLine("Adaptive 60 FPS disabled; native 30 FPS restored for camera/loading handoff%s.",
                restored ? "" : " (limiter-byte restore failed)");
    }
}

void RunFrameRateMachine(const TickSample& s) {
    const ControllerTarget& target = gFrameRateController.target;
    ControllerRunState& run = gFrameRateController.run;
    bool gateOpen = s.gameplay && s.cameraValid && s.cameraType == 0 && s.transitionState == 0;
    if (!gateOpen) {
        if (run.enabled) {
            GiveBackNative30();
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
    if (!ApplyLimiterPatch()) {
        return;
    }
    if (!run.enabled) {
        LogLine("Sustained normal flatscreen gameplay detected; native 60 FPS enabled.");
    }
    run.enabled = true;
    *target.frameFlag3 = 0;
    *target.frameFlag2 = 1;
    *target.frameFlag1 = 1;
}

void RunSuspension(const TickSample& s) {
    const ControllerTarget& target = gFrameRateController.target;
    ControllerRunState& run = gFrameRateController.run;
    ClearFrameFlags();
    if (target.firstPersonIntent != nullptr) {
        *target.firstPersonIntent = 0;
    }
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
    if (target.firstPersonIntent != nullptr) {
        *target.firstPersonIntent = 1;
    }
    run.suspended = false;
    run.suspendedAt = 0;
    run.candidateSince = 0;
    LogLine("Tovarra II Alpha area handoff remained stable for four seconds; first-person intent "
            "restored.");
}

// The part of a tick that writes the game and the VR core, inside writeBusy.
void RunTick(const TickSample& s) {
    ControllerRunState& run = gFrameRateController.run;
    bool edgeFired = !run.suspended && s.firstPerson && s.cameraValid && run.handoffReady &&
                     run.lastTransition == 0 && s.transitionState != 0;
    if (edgeFired) {
        SuspendForAreaHandoff(s.area, s.now);
    }
    UpdateHandoffReadiness(s, edgeFired);
    if (run.suspended) {
        RunSuspension(s);
    } else {
        RunFrameRateMachine(s);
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
        idle = 0;
        if (controller.writeBusy.compare_exchange_strong(idle, 1)) {
            // A shutdown that began meanwhile restores the game itself.
            if (controller.state.load() == ControllerState::Armed) {
                RunTick(s);
            }
            controller.writeBusy.exchange(0);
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

void SuspendForAreaHandoff(uint64_t area, uint64_t now) {
    const ControllerTarget& target = gFrameRateController.target;
    ControllerRunState& run = gFrameRateController.run;
    if (run.suspended || target.firstPersonIntent == nullptr) {
        return;
    }
    run.suspended = true;
    run.originArea = area;
    run.candidateArea = 0;
    run.suspendedAt = now;
    run.candidateSince = 0;
    *target.firstPersonIntent = 0;
    ClearFrameFlags();
    RestoreLimiterPatch();
    run.enabled = false;
    LogLine("Tovarra II area handoff detected from %s; first person suspended and native 30 FPS "
            "restored.",
            "Tovarra II's native CameraCtrl transition state");
}
