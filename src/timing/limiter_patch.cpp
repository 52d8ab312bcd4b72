#include "timing/limiter_patch.h"

#include "module/diagnostic_log.h"
#include "module/platform.h"
#include "timing/frame_rate_controller.h"
#include "timing/thread_freeze.h"

#include <windows.h>

#include <cstring>

namespace {

constexpr uint8_t kNop = 0x90;
constexpr uint8_t kNops[kLimiterInstructionSize] = {kNop, kNop, kNop, kNop, kNop, kNop, kNop};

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

bool SiteHoldsNops(const volatile uint8_t* site) {
    return SiteHolds(site, kNops);
}

void LogFailureOnce(const char* line) {
    LimiterPatch& limiter = gFrameRateController.limiter;
    if (!limiter.failureLogged) {
        LogLine("%s", line);
        limiter.failureLogged = true;
    }
}

enum class SiteWrite { NotProtected, NotVerified, Verified };

// Protection change, write, flush, re-protection and read-back with every other
// thread held still. Takes no lock and allocates nothing while they are held.
SiteWrite WriteSite(volatile uint8_t* site, const uint8_t* bytes, const CodeRun* evacuate) {
    FrozenThreads frozen;
    if (!FreezeOtherThreads(&frozen, evacuate)) {
        return SiteWrite::NotProtected;
    }
    void* address = const_cast<uint8_t*>(site);
    SiteWrite result = SiteWrite::NotProtected;
    DWORD previous = 0;
    if (gPlatform.virtualProtect(address, kLimiterInstructionSize, PAGE_EXECUTE_READWRITE,
                                 &previous)) {
        for (size_t i = 0; i < kLimiterInstructionSize; ++i) {
            site[i] = bytes[i];
        }
        FlushInstructionCache(GetCurrentProcess(), address, kLimiterInstructionSize);
        DWORD replaced = 0;
        bool reprotected =
            gPlatform.virtualProtect(address, kLimiterInstructionSize, previous, &replaced);
        result =
            reprotected && SiteHolds(site, bytes) ? SiteWrite::Verified : SiteWrite::NotVerified;
    }
    ThawThreads(&frozen);
    return result;
}

} // namespace

bool ApplyLimiterPatch() {
    LimiterPatch& limiter = gFrameRateController.limiter;
    volatile uint8_t* site = limiter.patchSite;
    if (site == nullptr) {
        return false;
    }
    if (limiter.patched) {
        return SiteHoldsNops(site);
    }
    if (!SiteHolds(site, limiter.unpatchedBytes)) {
        LogFailureOnce("First-person 60 FPS was not enabled: native limiter-clear signature "
                       "changed.");
        return false;
    }
    // A thread can only stand at the start of the one instruction being replaced,
    // where the NOPs begin too: nobody needs moving.
    SiteWrite write = WriteSite(site, kNops, nullptr);
    if (write == SiteWrite::NotProtected) {
        LogFailureOnce("First-person 60 FPS was not enabled: limiter-clear protection failed.");
        return false;
    }
    if (write == SiteWrite::Verified) {
        limiter.patched = true;
        return true;
    }
    limiter.patched = false;
    LogFailureOnce("First-person 60 FPS was not enabled: limiter-clear patch verification "
                   "failed.");
    return false;
}

bool RestoreLimiterPatch() {
    LimiterPatch& limiter = gFrameRateController.limiter;
    volatile uint8_t* site = limiter.patchSite;
    if (!limiter.patched || site == nullptr) {
        return true;
    }
    if (!SiteHoldsNops(site)) {
        return false;
    }
    // A thread held between two of the NOPs would resume inside the game's
    // instruction: it goes on after the site, where the NOPs would have led it.
    CodeRun nops{site, site + kLimiterInstructionSize};
    SiteWrite write = WriteSite(site, limiter.unpatchedBytes, &nops);
    if (write == SiteWrite::NotProtected) {
        return false;
    }
    bool restored = write == SiteWrite::Verified;
    limiter.patched = !restored;
    return restored;
}
