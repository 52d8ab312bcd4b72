#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>

// A thread that looks at the limiter site without pause while it is rewritten.
// Every look must find one of the two forms (the game's instruction or the NOP),
// or, in the middle of a write, the breakpoint byte over the first byte (the
// tail behind it, half written perhaps, runs for nobody).
class SiteWatcher {
  public:
    // The site must lie within one aligned 16-byte block: each look is one load.
    SiteWatcher(const uint8_t* site, const uint8_t* gameBytes);
    ~SiteWatcher();
    SiteWatcher(const SiteWatcher&) = delete;
    SiteWatcher& operator=(const SiteWatcher&) = delete;

    void Stop();
    uint64_t Looks() const { return looks_; }
    uint64_t TornLooks() const { return torn_; }
    uint64_t BreakpointLooks() const { return breakpoints_; }

  private:
    static DWORD WINAPI Run(void* self);

    const uint8_t* site_;
    const uint8_t* gameBytes_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> looks_{0};
    std::atomic<uint64_t> torn_{0};
    std::atomic<uint64_t> breakpoints_{0};
    HANDLE thread_ = nullptr;
};
