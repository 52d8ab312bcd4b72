#include "timing/controller_shutdown.h"

#include "timing/controller_tick.h"
#include "timing/frame_rate_controller.h"
#include "timing/limiter_patch.h"
#include "timing/site/site.h"

#include <windows.h>

#include <atomic>

namespace {

// An arming or a tick takes milliseconds; the loader lock is held meanwhile, so
// one budget bounds all that the shutdown waits for (an arming, a running tick,
// a tick's write section), and one more the second try after the worker stopped.
constexpr ULONGLONG kShutdownWaitMs = 2000;
constexpr int kYieldsBeforeSleeping = 64;

// Set when the shutdown could not restore the game; the unload tries again once
// the worker has stopped.
bool gRestorePending = false;

// Waits until the condition holds, at the latest until the deadline.
template <typename Condition> bool WaitUntil(ULONGLONG deadline, Condition condition) {
    for (int attempt = 0; !condition(); ++attempt) {
        if (GetTickCount64() >= deadline) {
            return false;
        }
        Sleep(attempt < kYieldsBeforeSleeping ? 0 : 1);
    }
    return true;
}

// The flag is taken, or taken over from a tick whose thread was ended in the
// middle of a write of the site (it will never give the flag back; the write it
// left is finished before the restore).
bool TakeFlag(std::atomic<int32_t>& flag, ULONGLONG deadline) {
    return WaitUntil(deadline, [&flag] {
        int32_t idle = 0;
        return flag.compare_exchange_strong(idle, 1) || SiteWriterEnded();
    });
}

// Both frame-rate writes of the shutdown: flags first, then the instruction.
// False when the instruction is not the game's own afterwards.
bool GiveTheGameItsBytes() {
    ClearFrameFlags();
    return RestoreLimiterPatch();
}

} // namespace

void ShutdownController(bool processExit) {
    FrameRateController& controller = gFrameRateController;
    if (processExit) {
        EnterSiteProcessExit();
    }
    // At process exit no other thread runs any more: nothing is waited for.
    ULONGLONG deadline = GetTickCount64() + (processExit ? 0 : kShutdownWaitMs);
    // The arming no longer runs under the loader lock: an unload may come while it
    // is under way, and the controller it arms must be shut down too.
    WaitUntil(deadline,
              [&controller] { return controller.state.load() != ControllerState::Arming; });
    if (controller.state.load() != ControllerState::Armed) {
        return;
    }
    controller.state.exchange(ControllerState::ShuttingDown);
    // At process exit one of the ended threads may have held a flag: the restore
    // is made all the same, and touches neither the handler list nor waits.
    bool holdsTickGuard = TakeFlag(controller.tickBusy, deadline);
    bool holdsWrite = TakeFlag(controller.writeBusy, deadline);
    gRestorePending = true;
    if (holdsWrite || processExit) {
        gRestorePending = !GiveTheGameItsBytes();
        // patched stays as the restore left it, for the second try.
        controller.run = ControllerRunState{};
    }
    controller.state.exchange(ControllerState::Disarmed);
    if (holdsWrite) {
        controller.writeBusy.exchange(0);
    }
    if (holdsTickGuard) {
        controller.tickBusy.exchange(0);
    }
}

void FinishControllerShutdown() {
    FrameRateController& controller = gFrameRateController;
    if (gRestorePending && TakeFlag(controller.writeBusy, GetTickCount64() + kShutdownWaitMs)) {
        gRestorePending = !GiveTheGameItsBytes();
        controller.writeBusy.exchange(0);
    }
    ReleaseSiteHold();
}
