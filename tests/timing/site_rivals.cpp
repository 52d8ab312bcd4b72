/*
 * Stages the rivals of a site write: a writer thread that tests can end midway, and a patcher that
 * closes the page under a standing breakpoint.
 */
#include "site_rivals.h"

#include "timing/frame_rate_controller.h"
#include "timing/limiter_patch.h"

void* gPatcherPage = nullptr;
DWORD gGameProtection = 0;
std::atomic<bool> gRefuseProtection{false};

BOOL WINAPI RefusingVirtualProtect(LPVOID address, SIZE_T size, DWORD protect, PDWORD previous) {
    return gRefuseProtection ? FALSE : VirtualProtect(address, size, protect, previous);
}

void TakeWriteAccessAway(int step) {
    if (step == 1) {
        DWORD previous = 0;
        // Goes straight to the system, so a refusal already in force cannot block it.
        VirtualProtect(gPatcherPage, 1, gGameProtection, &previous);
        gRefuseProtection = true;
    }
}

DWORD WINAPI TickThatWrites(void* apply) {
    // Nothing clears these flags if the thread is ended inside the write; both then stay 1.
    gFrameRateController.tickBusy.store(1);
    gFrameRateController.writeBusy.store(1);
    if (apply != nullptr) {
        ApplyLimiterPatch();
    } else {
        RestoreLimiterPatch();
    }
    gFrameRateController.writeBusy.store(0);
    gFrameRateController.tickBusy.store(0);
    return 0;
}
