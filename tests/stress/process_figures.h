#pragma once
#include <cstdint>
#include <string>

// The process's own use of kernel handles, threads and memory. Wine 8 answers
// GetProcessHandleCount with 0 and PrivateUsage with the swap in use, so the
// handles are also counted by probing handle values and the private memory is
// also summed over the address space.
struct ProcessFigures {
    uint32_t handleCount = 0; // GetProcessHandleCount
    uint32_t handlesOpen = 0;
    uint32_t threads = 0;
    uint64_t privateUsage = 0; // K32GetProcessMemoryInfo
    uint64_t workingSetSize = 0;
    uint64_t committedPrivate = 0; // committed private regions, from VirtualQuery
};

ProcessFigures MeasureProcess();

std::string Describe(const ProcessFigures& figures);
