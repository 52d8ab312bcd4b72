#pragma once
#include <windows.h>

#include <cstdint>

// Holds the process's other threads still while game code is rewritten, so
// that none of them sees a half-written instruction or resumes between the
// boundaries of instructions that are being replaced. While they are held, the
// holder must not allocate, log, or take any lock or loader call that a held
// thread might own.

inline constexpr DWORD kMaxFrozenThreads = 1024;

struct FrozenThreads {
    DWORD count;     // opened
    DWORD suspended; // the first ones, each confirmed by reading its context
    HANDLE threads[kMaxFrozenThreads];
};

// A run of code whose inner boundaries are about to disappear: a held thread
// whose instruction pointer lies after `start` and before `end` is moved to
// `end`, as if it had run the rest of the run.
struct CodeRun {
    const volatile uint8_t* start;
    const volatile uint8_t* end;
};

// Suspends every other thread of the process (the list is taken first, while
// nothing is held yet) and moves those inside `evacuate`, if given. False, with
// nothing held, while another thread of the library is freezing: two freezers
// could each hold the other for good.
bool FreezeOtherThreads(FrozenThreads* frozen, const CodeRun* evacuate);

// After a successful FreezeOtherThreads: resumes and closes every thread it held.
void ThawThreads(FrozenThreads* frozen);
