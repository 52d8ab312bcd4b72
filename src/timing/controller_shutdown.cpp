#include "timing/controller_shutdown.h"

#include "timing/controller_tick.h"
#include "timing/frame_rate_controller.h"
#include "timing/limiter_patch.h"

#include <windows.h>

namespace {

// A tick that had passed its entry before the exchange may still be writing the
// game; a tick takes milliseconds, this only bounds a thread that never returns.
constexpr ULONGLONG kTickWaitMs = 2000;
constexpr int kYieldsBeforeSleeping = 64;

// Takes the tick guard so that no tick writes the game while it is restored. A
// tick gives up on the loader lock once the unload has begun, so waiting here,
// under that lock, cannot deadlock. At process exit the other threads are gone,
// perhaps one of them holding the guard.
bool TakeTickGuard(bool processExit) {
    std::atomic<int32_t>& busy = gFrameRateController.tickBusy;
    int32_t idle = 0;
    if (busy.compare_exchange_strong(idle, 1)) {
        return true;
    }
    if (processExit) {
        return false;
    }
    ULONGLONG start = GetTickCount64();
    for (int attempt = 0; GetTickCount64() - start < kTickWaitMs; ++attempt) {
        Sleep(attempt < kYieldsBeforeSleeping ? 0 : 1);
        idle = 0;
        if (busy.compare_exchange_strong(idle, 1)) {
            return true;
        }
    }
    return false;
}

} // namespace

void ShutdownController(bool processExit) {
    FrameRateController& controller = gFrameRateController;
    if (controller.state.load() != ControllerState::Armed) {
        return;
    }
    controller.state.exchange(ControllerState::ShuttingDown);
    bool holdsTickGuard = TakeTickGuard(processExit);
    ClearFrameFlags();
    RestoreLimiterPatch();
    controller.run = ControllerRunState{};
    controller.limiter.patched = false;
    controller.state.exchange(ControllerState::Disarmed);
    if (holdsTickGuard) {
        controller.tickBusy.exchange(0);
    }
}
