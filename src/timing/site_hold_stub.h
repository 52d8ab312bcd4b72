#pragma once
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

// The breakpoint handler's code, copied once per process into a page outside
// the module (site_hold.cpp), so that a call in flight at an unload, or a
// breakpoint of ours that reaches the handler list afterwards, never meets
// unmapped code. The code reaches its data only in the page that follows it.

// The data page; the stub reads these offsets (static_asserts in site_hold.cpp).
struct SiteHoldRecord {
    const volatile uint8_t* site;     // 0x00, null until the first arming
    std::atomic<uint32_t> writes;     // 0x08, odd while a write is under way
    std::atomic<uint32_t> completing; // 0x0C, held threads finishing a stalled write
    uint8_t target[8];                // 0x10, what the write under way puts there
    uint64_t size;                    // 0x18
    uint64_t writeStart;              // 0x20, tick-clock ms at the write's start
    void* getTickCount64;             // 0x28, kernel32, which never unloads
    void* switchToThread;             // 0x30
    void* writeProcessMemory;         // 0x38
    void* flushProcessWriteBuffers;   // 0x40
    void* virtualProtect;             // 0x48
    uint64_t stallMs;                 // 0x50, then a held thread finishes the write
    volatile uint8_t* serialisePage;  // 0x58
    std::atomic<uint32_t> completions; // 0x60, writes finished by another thread than their writer
    std::atomic<uint32_t> writer;     // 0x64, thread id of the write under way
    PVOID registration;               // 0x68, the current handler list entry
    HANDLE name;                      // 0x70, the named section, open for good
    uint32_t foundProtection;         // 0x78, the page's protection the write under way found
};

// The stub as assembled: copied to the start of the code page. The handler is
// at offset 0; the function table describes its one function with a frame.
extern "C" const uint8_t SiteHoldStubBegin[];
extern "C" const uint8_t SiteHoldStubEnd[];
extern "C" const uint32_t SiteHoldStubFunctionTable; // offset of RUNTIME_FUNCTION[1]
extern "C" const uint32_t SiteHoldStubStoreByte;     // offset of StoreByte

// StoreByte: 1 when the byte was stored, 0 when the page refused it.
using StoreByteFn = int (*)(volatile uint8_t* address, uint8_t value);

inline constexpr size_t kStubPage = 0x1000;
// Code page, data page, then the page whose protection the writers lower to
// make every processor serialise (site_write.cpp).
inline constexpr size_t kStubBlockSize = 3 * kStubPage;
