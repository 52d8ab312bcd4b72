/*
 * Samples the site on a thread of its own, sorting each look into whole, mid-write or torn, until
 * Stop sets the flag and joins the thread. The counters are atomic, so they can be read while it
 * runs.
 */
#include "site_watcher.h"

#include "synthetic_titles.h"

#include <algorithm>

namespace {

// One aligned 16-byte load: a look cannot be cut in two by a write, as seven
// byte loads could.
void LookAt(const uint8_t* site, uint8_t bytes[7]) {
    auto address = reinterpret_cast<uintptr_t>(site);
    alignas(16) uint8_t block[16];
    asm volatile("movdqa (%1), %%xmm0\n\tmovdqa %%xmm0, (%0)"
                 :
                 : "r"(block), "r"(address & ~uintptr_t{15})
                 : "xmm0", "memory");
    // With a site address ending in 0x4, bytes 4 to 10 of the block are copied; an offset above 9
    // would read past its end.
    std::copy(block + (address & 15), block + (address & 15) + 7, bytes);
}

bool TailIs(const uint8_t bytes[7], const uint8_t* form) {
    return std::equal(bytes + 1, bytes + 7, form + 1);
}

} // namespace

SiteWatcher::SiteWatcher(const uint8_t* site, const uint8_t* gameBytes)
    : site_(site), gameBytes_(gameBytes) {
    // Started in the body, once the members Run reads are initialised.
    thread_ = CreateThread(nullptr, 0, &Run, this, 0, nullptr);
}

SiteWatcher::~SiteWatcher() {
    Stop();
}

void SiteWatcher::Stop() {
    stop_ = true;
    if (thread_ != nullptr) {
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        // Clearing the handle lets the destructor call Stop again after an explicit Stop.
        thread_ = nullptr;
    }
}

DWORD WINAPI SiteWatcher::Run(void* self) {
    auto* watcher = static_cast<SiteWatcher*>(self);
    const uint8_t* nop = kLimiterNopBytes.data();
    while (!watcher->stop_) {
        uint8_t bytes[7];
        LookAt(watcher->site_, bytes);
        bool game = bytes[0] == watcher->gameBytes_[0] && TailIs(bytes, watcher->gameBytes_);
        bool patched = bytes[0] == nop[0] && TailIs(bytes, nop);
        bool midWrite = bytes[0] == 0xCC; // the tail behind it runs for nobody
        if (midWrite) {
            ++watcher->breakpoints_;
        } else if (!game && !patched) {
            ++watcher->torn_;
        }
        ++watcher->looks_;
    }
    return 0;
}
