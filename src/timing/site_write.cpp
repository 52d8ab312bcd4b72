#include "timing/site_write.h"

#include "module/platform.h"
#include "timing/site_hold.h"

#include <windows.h>

#include <atomic>

void (*gSiteWriteStep)(int step) = nullptr;

namespace {

constexpr uint8_t kBreakpoint = 0xCC;

// Makes every processor that runs a thread of this process serialise, so that
// none of them goes on with bytes of the site it fetched before the last write.
// Windows does that in FlushProcessWriteBuffers. Wine 8 has it as an empty stub,
// so a protection reduction of a page just written follows: the system then
// flushes that page's translation on every processor running the process, by an
// interrupt, which serialises them too.
void SerialiseProcessors(volatile uint8_t* page) {
    FlushProcessWriteBuffers();
    DWORD previous = 0;
    page[0] = page[0] + 1;
    VirtualProtect(const_cast<uint8_t*>(page), 1, PAGE_READONLY, &previous);
    VirtualProtect(const_cast<uint8_t*>(page), 1, PAGE_READWRITE, &previous);
}

void Step(int step, volatile uint8_t* page) {
    SerialiseProcessors(page);
    if (gSiteWriteStep != nullptr) {
        gSiteWriteStep(step);
    }
}

bool SiteHolds(const volatile uint8_t* site, const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (site[i] != bytes[i]) {
            return false;
        }
    }
    return true;
}

// The page whose protection SerialiseProcessors lowers, kept from the first
// write until the site hold goes.
std::atomic<uint8_t*> gSerialisePage{nullptr};

volatile uint8_t* SerialisePage() {
    uint8_t* page = gSerialisePage.load();
    if (page == nullptr) {
        page = static_cast<uint8_t*>(
            VirtualAlloc(nullptr, 1, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        gSerialisePage = page;
    }
    return page;
}

void WriteBreakpointFirst(volatile uint8_t* site, const uint8_t* bytes, size_t size,
                          volatile uint8_t* page) {
    BeginSiteWrite();
    site[0] = kBreakpoint;
    Step(1, page);
    for (size_t i = 1; i < size; ++i) {
        site[i] = bytes[i];
    }
    Step(2, page);
    site[0] = bytes[0];
    Step(3, page);
    EndSiteWrite();
}

} // namespace

void ReleaseSiteWriter() {
    if (uint8_t* page = gSerialisePage.exchange(nullptr)) {
        VirtualFree(page, 0, MEM_RELEASE);
    }
}

SiteWrite WriteSite(volatile uint8_t* site, const uint8_t* bytes, size_t size) {
    // Without the hold or the page that serialises the processors (needed where
    // FlushProcessWriteBuffers does nothing), the write is not safe: none is made.
    volatile uint8_t* page = SerialisePage();
    if (!SiteHoldInstalled() || page == nullptr) {
        return SiteWrite::NotProtected;
    }
    void* address = const_cast<uint8_t*>(site);
    DWORD previous = 0;
    if (!gPlatform.virtualProtect(address, size, PAGE_EXECUTE_READWRITE, &previous)) {
        return SiteWrite::NotProtected;
    }
    WriteBreakpointFirst(site, bytes, size, page);
    FlushInstructionCache(GetCurrentProcess(), address, size);
    DWORD replaced = 0;
    bool reprotected = gPlatform.virtualProtect(address, size, previous, &replaced);
    return reprotected && SiteHolds(site, bytes, size) ? SiteWrite::Verified
                                                       : SiteWrite::NotVerified;
}
