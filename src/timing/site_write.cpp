#include "timing/site_write.h"

#include "module/platform.h"
#include "timing/site_hold.h"

#include <windows.h>

void (*gSiteWriteStep)(int step) = nullptr;

namespace {

constexpr uint8_t kBreakpoint = 0xCC;
// Another patcher of the same page (the VR core and other mods patch the game's
// code too) may take its write access away for a moment: a refused step is
// tried again this long before the write is given up.
constexpr ULONGLONG kRefusedRetryMs = 200;

// Makes every processor that runs a thread of this process serialise, so that
// none of them goes on with bytes of the site it fetched before the last write.
// Windows does that in FlushProcessWriteBuffers. Wine 8 has it as an empty stub,
// so a protection change of a page just written follows: the system then
// flushes that page's translation on every processor running the process, by an
// interrupt, which serialises them too. The page stays writable throughout, as
// the stub's own writers (held threads finishing a write) use it as well.
void SerialiseProcessors() {
    FlushProcessWriteBuffers();
    auto* page = const_cast<uint8_t*>(SiteSerialisePage());
    __atomic_fetch_add(page, 1, __ATOMIC_SEQ_CST);
    DWORD previous = 0;
    VirtualProtect(page, 1, PAGE_EXECUTE_READWRITE, &previous);
    VirtualProtect(page, 1, PAGE_READWRITE, &previous);
}

void Step(int step) {
    SerialiseProcessors();
    if (gSiteWriteStep != nullptr) {
        gSiteWriteStep(step);
    }
}

// Each byte is stored through the site hold's stub, which turns a store that
// the page refuses (another patcher took the write access away) into a failure
// instead of a fault: the write never faults, whatever another thread does to
// the page's protection meanwhile. A refused byte is tried again, with the
// protection set anew, for a while.
bool WriteBytes(volatile uint8_t* at, const uint8_t* bytes, size_t size) {
    ULONGLONG start = GetTickCount64();
    for (size_t i = 0; i < size;) {
        if (StoreSiteByte(at + i, bytes[i])) {
            ++i;
            continue;
        }
        if (GetTickCount64() - start >= kRefusedRetryMs) {
            return false;
        }
        DWORD previous = 0;
        gPlatform.virtualProtect(const_cast<uint8_t*>(at), size, PAGE_EXECUTE_READWRITE,
                                 &previous);
        SwitchToThread();
    }
    return true;
}

bool SiteHolds(const volatile uint8_t* site, const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (site[i] != bytes[i]) {
            return false;
        }
    }
    return true;
}

enum class Steps { NothingWritten, Written, GivenUp };

// Once the breakpoint stands, a step is skipped when a held thread has taken
// the write over (it writes the same bytes).
Steps WriteBreakpointFirst(volatile uint8_t* site, const uint8_t* bytes, size_t size) {
    if (!WriteBytes(site, &kBreakpoint, 1)) {
        return Steps::NothingWritten;
    }
    Step(1);
    if (SiteWriteStillMine() && !WriteBytes(site + 1, bytes + 1, size - 1)) {
        return Steps::GivenUp;
    }
    Step(2);
    if (SiteWriteStillMine() && !WriteBytes(site, bytes, 1)) {
        return Steps::GivenUp;
    }
    Step(3);
    return Steps::Written;
}

} // namespace

bool FinishAbandonedSiteWrite() {
    uint8_t target[8] = {};
    size_t size = 0;
    if (!SiteWriteAbandoned() || !ClaimAbandonedSiteWrite(target, &size)) {
        return false;
    }
    auto* site = const_cast<volatile uint8_t*>(SiteHoldSite());
    // Between a protection change and the one back, as any write: the page's
    // protection is the one it had before, whatever a refused byte's retry set.
    void* address = const_cast<uint8_t*>(site);
    DWORD previous = 0;
    bool opened = gPlatform.virtualProtect(address, size, PAGE_EXECUTE_READWRITE, &previous);
    bool finished = opened && WriteBytes(site + 1, target + 1, size - 1);
    SerialiseProcessors();
    finished = finished && WriteBytes(site, target, 1);
    SerialiseProcessors();
    if (opened) {
        FlushInstructionCache(GetCurrentProcess(), address, size);
        gPlatform.virtualProtect(address, size, previous, &previous);
    }
    EndClaimedSiteWrite(finished);
    return finished;
}

void PutBackAnEndedWritersProtection() {
    uint32_t found = 0;
    size_t size = 0;
    if (TakeEndedWritersProtection(&found, &size)) {
        DWORD replaced = 0;
        gPlatform.virtualProtect(const_cast<uint8_t*>(SiteHoldSite()), size, found, &replaced);
    }
}

SiteWrite WriteSite(volatile uint8_t* site, const uint8_t* bytes, size_t size) {
    // Without the hold a breakpoint would end the game: no write is made.
    if (!SiteHoldInstalled()) {
        return SiteWrite::NotProtected;
    }
    void* address = const_cast<uint8_t*>(site);
    DWORD previous = 0;
    if (!gPlatform.virtualProtect(address, size, PAGE_EXECUTE_READWRITE, &previous)) {
        return SiteWrite::NotProtected;
    }
    DWORD replaced = 0;
    if (!BeginSiteWrite(bytes, size, previous)) {
        gPlatform.virtualProtect(address, size, previous, &replaced);
        return SiteWrite::NotProtected;
    }
    if (WriteBreakpointFirst(site, bytes, size) == Steps::GivenUp) {
        GiveUpSiteWrite();
    } else {
        EndSiteWrite();
    }
    FlushInstructionCache(GetCurrentProcess(), address, size);
    bool reprotected = gPlatform.virtualProtect(address, size, previous, &replaced);
    return reprotected && SiteHolds(site, bytes, size) ? SiteWrite::Verified
                                                       : SiteWrite::NotVerified;
}
