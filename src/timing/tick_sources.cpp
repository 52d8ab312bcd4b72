/*
 * Ticks the frame-rate controller from two sources, a polling loop on the worker thread and a
 * callback from the VR core. Both try to arm first, and the shared atomic state lets one caller
 * through. The loop also polls the placement keys.
 */
#include "timing/tick_sources.h"

#include "module/lifecycle.h"
#include "module/worker_thread.h"
#include "render/placement_keys.h"
#include "timing/arming.h"
#include "timing/controller_tick.h"
#include "timing/frame_rate_controller.h"

void TryArmOnce() {
    std::atomic<ControllerState>& state = gFrameRateController.state;
    if (state.load() != ControllerState::Unarmed) {
        return;
    }
    // Modules not found yet leave the state Unarmed, so the next tick tries again.
    HostModules modules;
    if (!FindHostModules(&modules)) {
        return;
    }
    ControllerState expected = ControllerState::Unarmed;
    if (state.compare_exchange_strong(expected, ControllerState::Arming)) {
        bool armed = ArmController(modules);
        state.exchange(armed ? ControllerState::Armed : ControllerState::Disarmed);
    }
}

extern "C" void TraceXInputState(uint32_t userIndex, void* state) {
    if (userIndex != 0 || state == nullptr) {
        return;
    }
    TryArmOnce();
    ControllerTick();
}

DWORD WINAPI TimingWorker(void*) {
    while (WaitForSingleObject(gStopEvent, 5) == WAIT_TIMEOUT) {
        TryArmOnce();
        ControllerTick();
        PollPlacementKeys();
    }
    MarkWorkerLeftLoop(); // nothing of the library runs on this thread after this
    return 0;
}
