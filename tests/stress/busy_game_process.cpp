/*
 * Keeps a process busy around a test: idle threads wait on one event, one thread creates and joins
 * batches of short threads, and one raises exceptions that a vectored handler counts. The
 * constructor starts all of it and Stop joins it, so the counts are final only after Stop. The
 * exception counters are global and reset by the constructor, so two objects alive together would
 * mix their totals.
 */
#include "busy_game_process.h"

namespace {

constexpr DWORD kGameException = 0xE0474D45;
constexpr ULONG_PTR kGameExceptionTag = 0x1234;
constexpr SIZE_T kSmallStack = 64 * 1024;

std::atomic<uint64_t> gRaised{0};
std::atomic<uint64_t> gHandled{0};
std::atomic<uint64_t> gAltered{0};
// Set by the raising thread before its first exception. The handler runs on the thread that
// raised, so it finds its own id here.
DWORD gRaiserThread = 0;

DWORD WINAPI EndAtOnce(void*) {
    return 0;
}

DWORD WINAPI WaitForRelease(void* event) {
    WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
    return 0;
}

} // namespace

extern "C" void GameBreakpoint();
asm(R"(
    .text
    .globl GameBreakpoint
GameBreakpoint:
    int3
    ret
)");

namespace {

// The game's own handler, last in the list.
LONG CALLBACK HandleGameException(EXCEPTION_POINTERS* info) {
    // Vectored handlers see the exceptions of every thread, so those of other threads are passed
    // on uncounted.
    if (GetCurrentThreadId() != gRaiserThread) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    auto breakpoint = reinterpret_cast<void*>(&GameBreakpoint);
    if (record->ExceptionCode == kGameException) {
        if (record->NumberParameters != 1 || record->ExceptionInformation[0] != kGameExceptionTag) {
            ++gAltered;
        }
        ++gHandled;
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (record->ExceptionCode == EXCEPTION_BREAKPOINT && record->ExceptionAddress == breakpoint) {
        DWORD64 at = reinterpret_cast<DWORD64>(breakpoint);
        DWORD64 rip = info->ContextRecord->Rip;
        // The context may point at the int3 or at the byte after it; both count as unaltered.
        if (rip != at && rip != at + 1) {
            ++gAltered;
        }
        // The int3 is one byte long, so at + 1 is the ret. Resuming at the int3 would raise it
        // again.
        info->ContextRecord->Rip = at + 1;
        ++gHandled;
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    ++gAltered;
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

BusyGameProcess::BusyGameProcess(unsigned idleThreads) : idleWanted_(idleThreads) {
    gRaised = 0;
    gHandled = 0;
    gAltered = 0;
    handler_ = AddVectoredExceptionHandler(0, &HandleGameException);
    // A manual-reset event: one SetEvent releases all the idle threads, and one that begins to
    // wait later passes straight through.
    idleRelease_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (unsigned i = 0; i < idleThreads; ++i) {
        // The flag makes kSmallStack the reserved size, so 1,100 idle threads take about 69 MiB of
        // address space for their stacks.
        HANDLE thread = CreateThread(nullptr, kSmallStack, &WaitForRelease, idleRelease_,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (thread == nullptr) {
            break;
        }
        idle_.push_back(thread);
    }
    starter_ = CreateThread(nullptr, 0, &StartThreads, this, 0, nullptr);
    raiser_ = CreateThread(nullptr, 0, &RaiseExceptions, this, 0, nullptr);
}

BusyGameProcess::~BusyGameProcess() {
    Stop();
}

void BusyGameProcess::Stop() {
    stop_ = true;
    for (HANDLE* thread : {&starter_, &raiser_}) {
        if (*thread != nullptr) {
            WaitForSingleObject(*thread, INFINITE);
            CloseHandle(*thread);
            *thread = nullptr;
        }
    }
    SetEvent(idleRelease_);
    for (HANDLE thread : idle_) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    idle_.clear();
    // Removed only after the raising thread has been joined; before that, its next exception would
    // find no handler of the game.
    if (handler_ != nullptr) {
        RemoveVectoredExceptionHandler(handler_);
        handler_ = nullptr;
    }
    CloseHandle(idleRelease_);
    idleRelease_ = nullptr;
}

DWORD WINAPI BusyGameProcess::StartThreads(void* self) {
    auto* process = static_cast<BusyGameProcess*>(self);
    HANDLE batch[8];
    while (!process->stop_) {
        DWORD count = 0;
        for (HANDLE& thread : batch) {
            thread = CreateThread(nullptr, kSmallStack, &EndAtOnce, nullptr,
                                  STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
            if (thread != nullptr) {
                ++count;
            }
        }
        for (HANDLE thread : batch) {
            if (thread != nullptr) {
                WaitForSingleObject(thread, INFINITE);
                CloseHandle(thread);
            }
        }
        // Added once the whole batch has ended, so at most eight short threads are alive at a
        // time.
        process->started_ += count;
    }
    return 0;
}

DWORD WINAPI BusyGameProcess::RaiseExceptions(void* self) {
    auto* process = static_cast<BusyGameProcess*>(self);
    gRaiserThread = GetCurrentThreadId();
    const ULONG_PTR tag = kGameExceptionTag;
    while (!process->stop_) {
        // Counted before the raise, so the handled count never runs ahead of the raised one.
        ++gRaised;
        RaiseException(kGameException, 0, 1, &tag);
        ++gRaised;
        GameBreakpoint();
    }
    return 0;
}

uint64_t BusyGameProcess::ExceptionsRaised() const {
    return gRaised;
}

uint64_t BusyGameProcess::ExceptionsHandled() const {
    return gHandled;
}

uint64_t BusyGameProcess::ExceptionsAltered() const {
    return gAltered;
}
