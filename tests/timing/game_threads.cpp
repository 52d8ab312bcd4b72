/*
 * Keeps a set of threads running code of the game image in a loop and catches faults inside that
 * image, so that a bad rewrite under them becomes a count instead of the end of the process. A
 * vectored handler gets no argument of its own, so the image range and the fault count are
 * file-wide and belong to the set built last.
 */
#include "game_threads.h"

#include "game_code.h"

#include <cstdio>

namespace {

uintptr_t gGameBegin = 0;
uintptr_t gGameEnd = 0;
std::atomic<int> gFaults{0};

// Entered through a changed instruction pointer, not a call, so it has no caller to return to and
// must end the thread itself.
DWORD WINAPI EndFaultedThread(void*) {
    ExitThread(99);
}

// The library's breakpoint in the middle of a rewrite is not a fault: it goes on
// to the library's own handler (an unhandled one ends the process).
LONG CALLBACK CatchGameFault(EXCEPTION_POINTERS* info) {
    auto address = reinterpret_cast<uintptr_t>(info->ExceptionRecord->ExceptionAddress);
    if (address < gGameBegin || address >= gGameEnd ||
        info->ExceptionRecord->ExceptionCode == EXCEPTION_BREAKPOINT) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    ++gFaults;
    const volatile uint8_t* at = reinterpret_cast<const volatile uint8_t*>(address);
    std::fprintf(stderr,
                 "game thread faulted (exception 0x%08lX) at game image + 0x%llx, which now holds "
                 "%02X %02X %02X %02X %02X %02X %02X\n",
                 static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                 static_cast<unsigned long long>(address - gGameBegin), at[0], at[1], at[2], at[3],
                 at[4], at[5], at[6]);
    // On entry to a function the x64 convention has rsp 8 below a multiple of 16, as after a call:
    // 0x1238 becomes 0x1230, then 0x1228.
    info->ContextRecord->Rsp = (info->ContextRecord->Rsp & ~0xFull) - 8;
    info->ContextRecord->Rip = reinterpret_cast<DWORD64>(&EndFaultedThread);
    return EXCEPTION_CONTINUE_EXECUTION;
}

} // namespace

GameThreads::GameThreads(HMODULE game, uint32_t sizeOfImage, const uint8_t* code) : code_(code) {
    gGameBegin = reinterpret_cast<uintptr_t>(game);
    gGameEnd = gGameBegin + sizeOfImage;
    gFaults = 0;
    handler_ = AddVectoredExceptionHandler(1, &CatchGameFault);
}

GameThreads::~GameThreads() {
    // The threads are joined while the handler still stands, as a later fault would go unhandled.
    // After an earlier Stop the list is empty and this does nothing more.
    Stop();
    RemoveVectoredExceptionHandler(handler_);
}

void GameThreads::Start(unsigned count, uint32_t ediMask) {
    ediMask_ = ediMask;
    count_ = count < std::size(runs_) ? count : static_cast<unsigned>(std::size(runs_));
    for (unsigned i = 0; i < count_; ++i) {
        threads_.push_back(CreateThread(nullptr, 0, &Run, this, 0, nullptr));
    }
}

void GameThreads::Stop() {
    stop_ = true;
    for (HANDLE thread : threads_) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    threads_.clear();
}

DWORD WINAPI GameThreads::Run(void* self) {
    auto* set = static_cast<GameThreads*>(self);
    // Indexes follow the order in which threads get here, so runs_[i] need not belong to
    // threads_[i].
    const unsigned i = set->next_++;
    while (!set->stop_) {
        CallGameCode(i & set->ediMask_, set->code_);
        ++set->runs_[i];
    }
    return 0;
}

bool GameThreads::RanAgain(uint64_t runs) const {
    std::vector<uint64_t> from(count_);
    for (size_t i = 0; i < from.size(); ++i) {
        from[i] = runs_[i];
    }
    // One time limit covers all the threads together, not each in turn.
    ULONGLONG start = GetTickCount64();
    for (size_t i = 0; i < from.size(); ++i) {
        while (runs_[i] < from[i] + runs) {
            if (gFaults != 0 || GetTickCount64() - start > 10000) {
                return false;
            }
            SwitchToThread();
        }
    }
    return true;
}

uint64_t GameThreads::TotalRuns() const {
    uint64_t total = 0;
    for (unsigned i = 0; i < count_; ++i) {
        total += runs_[i];
    }
    return total;
}

int GameThreads::Faults() const {
    return gFaults;
}
