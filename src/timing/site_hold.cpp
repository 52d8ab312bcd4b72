#include "timing/site_hold.h"

#include <windows.h>

#include <atomic>

namespace {

constexpr uint8_t kBreakpoint = 0xCC;
// A thread that met the breakpoint is in the system's exception dispatch for
// microseconds before it enters the handler; the unload keeps the handler at
// least this long after the last write so that such a thread still finds it.
constexpr ULONGLONG kLateArrivalMs = 20;
constexpr ULONGLONG kLeaveBudgetMs = 2000;

std::atomic<const volatile uint8_t*> gSite{nullptr};
std::atomic<PVOID> gHandler{nullptr};
std::atomic<uint32_t> gWrites{0}; // odd while a write is under way
std::atomic<int32_t> gInside{0};
std::atomic<ULONGLONG> gLastWriteEnd{0};

void YieldAfter(unsigned attempt) {
    if (attempt < 64) {
        YieldProcessor();
    } else {
        SwitchToThread();
    }
}

// Windows reports a breakpoint with the exception address and the context's
// instruction pointer both at the int3 byte; a system that leaves the
// instruction pointer after it is handled too.
bool IsBreakpointAtSite(const EXCEPTION_POINTERS* info, const volatile uint8_t* site) {
    auto at = reinterpret_cast<DWORD64>(site);
    DWORD64 rip = info->ContextRecord->Rip;
    return info->ExceptionRecord->ExceptionAddress == const_cast<const uint8_t*>(site) &&
           (rip == at || rip == at + 1);
}

LONG HoldUntilWritten(EXCEPTION_POINTERS* info) {
    const volatile uint8_t* site = gSite.load();
    if (site == nullptr || !IsBreakpointAtSite(info, site)) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    for (unsigned attempt = 0;; ++attempt) {
        uint32_t writes = gWrites.load();
        if ((writes & 1) != 0) {
            YieldAfter(attempt);
            continue;
        }
        if (site[0] != kBreakpoint) {
            break; // the write that put the breakpoint there is done
        }
        if (gWrites.load() == writes) {
            return EXCEPTION_CONTINUE_SEARCH; // someone else's breakpoint
        }
    }
    info->ContextRecord->Rip = reinterpret_cast<DWORD64>(site);
    return EXCEPTION_CONTINUE_EXECUTION;
}

LONG CALLBACK SiteHoldHandler(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode != EXCEPTION_BREAKPOINT) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    gInside.fetch_add(1);
    LONG result = HoldUntilWritten(info);
    gInside.fetch_sub(1);
    return result;
}

} // namespace

bool InstallSiteHold(const volatile uint8_t* site) {
    gSite = site;
    if (gHandler.load() == nullptr) {
        // First in the list: a game's own handler must not see our breakpoint.
        gHandler = AddVectoredExceptionHandler(1, &SiteHoldHandler);
    }
    return gHandler.load() != nullptr;
}

bool SiteHoldInstalled() {
    return gHandler.load() != nullptr;
}

void BeginSiteWrite() {
    gWrites.fetch_add(1);
}

void EndSiteWrite() {
    gWrites.fetch_add(1);
    gLastWriteEnd = GetTickCount64();
}

void RemoveSiteHold() {
    PVOID handler = gHandler.exchange(nullptr);
    if (handler == nullptr) {
        return;
    }
    ULONGLONG lastWrite = gLastWriteEnd;
    while (lastWrite != 0 && GetTickCount64() - lastWrite < kLateArrivalMs) {
        Sleep(1);
    }
    RemoveVectoredExceptionHandler(handler);
    // A thread the system handed the handler just before the removal may not
    // have counted itself in yet; it is through in a few instructions.
    ULONGLONG start = GetTickCount64();
    for (unsigned attempt = 0; gInside.load() != 0 && GetTickCount64() - start < kLeaveBudgetMs;
         ++attempt) {
        YieldAfter(attempt);
    }
    gSite = nullptr;
}
