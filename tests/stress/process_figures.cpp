/*
 * Takes one reading of the process's handles, threads and memory and formats it as a line of text.
 * The figures come from separate queries made one after another, so they are not a snapshot of a
 * single moment. Where the handle count, thread snapshot or memory counters can't be had, the
 * figure stays 0.
 */
#include "process_figures.h"

#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>

namespace {

// Handle values are multiples of 4, handed out lowest first.
uint32_t CountOpenHandles() {
    uint32_t count = 0;
    // Probes 4 to 0xFFFC, which is 16,383 values; a handle at 0x10000 or above is not counted.
    for (uintptr_t value = 4; value < 0x10000; value += 4) {
        DWORD flags = 0;
        count += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != FALSE;
    }
    return count;
}

uint32_t CountOwnThreads() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 0;
    }
    uint32_t count = 0;
    THREADENTRY32 entry = {};
    // Thread32First fails unless dwSize is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        // The snapshot holds the threads of the whole system, so they are filtered by owner.
        count += entry.th32OwnerProcessID == GetCurrentProcessId();
    }
    CloseHandle(snapshot);
    return count;
}

uint64_t SumCommittedPrivate() {
    SYSTEM_INFO system = {};
    GetSystemInfo(&system);
    auto at = reinterpret_cast<uintptr_t>(system.lpMinimumApplicationAddress);
    auto end = reinterpret_cast<uintptr_t>(system.lpMaximumApplicationAddress);
    uint64_t total = 0;
    MEMORY_BASIC_INFORMATION region = {};
    while (at < end &&
           VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof region) == sizeof region) {
        // Mapped files and loaded images have other types and stay out of the sum.
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
            total += region.RegionSize;
        }
        // Steps to the region's end: base 0x10000 with size 0x3000 leads to 0x13000. Free ranges
        // are reported as regions too, so gaps don't end the walk.
        at = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
    }
    return total;
}

} // namespace

ProcessFigures MeasureProcess() {
    ProcessFigures figures;
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles)) {
        figures.handleCount = handles;
    }
    figures.handlesOpen = CountOpenHandles();
    figures.threads = CountOwnThreads();
    PROCESS_MEMORY_COUNTERS_EX memory = {};
    memory.cb = sizeof memory;
    if (K32GetProcessMemoryInfo(GetCurrentProcess(),
                                reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                                sizeof memory)) {
        figures.privateUsage = memory.PrivateUsage;
        figures.workingSetSize = memory.WorkingSetSize;
    }
    figures.committedPrivate = SumCommittedPrivate();
    return figures;
}

std::string Describe(const ProcessFigures& f) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "GetProcessHandleCount %u, open handles %u, threads %u, "
                  "PrivateUsage %.1f KiB, WorkingSetSize %.1f KiB, committed private %.1f KiB",
                  f.handleCount, f.handlesOpen, f.threads, f.privateUsage / 1024.0,
                  f.workingSetSize / 1024.0, f.committedPrivate / 1024.0);
    return text;
}
