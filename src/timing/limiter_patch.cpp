#include "timing/limiter_patch.h"

#include "module/diagnostic_log.h"
#include "timing/frame_rate_controller.h"
#include "timing/site/site.h"

#include <windows.h>

#include <cstring>

namespace {

// The seven bytes as one number, read with two overlapping 32-bit loads: the
// check runs on every tick at 60 FPS.
uint64_t SevenBytes(const volatile uint8_t* bytes) {
    const auto* plain = const_cast<const uint8_t*>(bytes);
    uint32_t low = 0;
    uint32_t high = 0;
    std::memcpy(&low, plain, sizeof low);
    std::memcpy(&high, plain + 3, sizeof high);
    return low | uint64_t{high} << 24;
}

bool SiteHolds(const volatile uint8_t* site, const uint8_t* bytes) {
    return SevenBytes(site) == SevenBytes(bytes);
}

bool SiteHoldsNop(const volatile uint8_t* site) {
    return SiteHolds(site, kLimiterNop);
}

void LogFailureOnce(const char* line) {
    LimiterPatch& limiter = gFrameRateController.limiter;
    if (!limiter.failureLogged) {
        LogLine("%s", line);
        limiter.failureLogged = true;
    }
}

// Writes finished by other threads than their writer, as last looked at.
uint32_t gFinishedSeen = 0;

// A write left under way by a thread that was ended in it is finished first;
// after any write finished by another thread than its writer (a tick's thread
// ended in the middle of it), patched follows what stands at the site.
void FollowTheSite(LimiterPatch& limiter) {
    uint32_t finished = SettleSite();
    if (finished != gFinishedSeen) {
        gFinishedSeen = finished;
        limiter.patched = SiteHoldsNop(limiter.patchSite);
    }
}

} // namespace

bool ApplyLimiterPatch() {
    LimiterPatch& limiter = gFrameRateController.limiter;
    volatile uint8_t* site = limiter.patchSite;
    if (site == nullptr) {
        return false;
    }
    FollowTheSite(limiter);
    if (limiter.patched) {
        return SiteHoldsNop(site);
    }
    if (!SiteHolds(site, limiter.unpatchedBytes)) {
        LogFailureOnce("First-person 60 FPS was not enabled: native limiter-clear signature "
                       "changed.");
        return false;
    }
    SiteWrite write = WriteSite(site, kLimiterNop, kLimiterInstructionSize);
    if (write == SiteWrite::NotProtected) {
        LogFailureOnce("First-person 60 FPS was not enabled: limiter-clear protection failed.");
        return false;
    }
    // The NOP that stands counts as patched even when a check failed, so that
    // the unload gives the game its instruction back.
    limiter.patched = SiteHoldsNop(site);
    if (write == SiteWrite::Verified) {
        return true;
    }
    LogFailureOnce("First-person 60 FPS was not enabled: limiter-clear patch verification "
                   "failed.");
    return false;
}

bool RestoreLimiterPatch() {
    LimiterPatch& limiter = gFrameRateController.limiter;
    volatile uint8_t* site = limiter.patchSite;
    if (site == nullptr) {
        return true;
    }
    FollowTheSite(limiter);
    if (!limiter.patched) {
        return true;
    }
    if (!SiteHoldsNop(site)) {
        return false;
    }
    SiteWrite write = WriteSite(site, limiter.unpatchedBytes, kLimiterInstructionSize);
    if (write == SiteWrite::NotProtected) {
        return false;
    }
    bool restored = write == SiteWrite::Verified;
    limiter.patched = !restored;
    return restored;
}
