#include "module/worker_thread.h"

#include "module/lifecycle.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace {

constexpr SIZE_T kPage = 0x1000;
constexpr SIZE_T kTargetOffset = kPage;      // the routine's address; 0: turn away
constexpr SIZE_T kEnteredOffset = kPage + 8; // byte, 1 once the thread went on into the routine
constexpr ULONGLONG kStopBudgetMs = 5000;    // far beyond the worker's 5 ms wait

// mov rax, [target]; test rax, rax; je out; mov byte [entered], 1; jmp rax;
// out: xor eax, eax; ret
constexpr uint8_t kTrampolineCode[] = {
    0x48, 0x8B, 0x05, 0xF9, 0x0F, 0x00, 0x00, // rip+0xFF9 = page + 0x1000
    0x48, 0x85, 0xC0,                         //
    0x74, 0x09,                               //
    0xC6, 0x05, 0xF5, 0x0F, 0x00, 0x00, 0x01, // rip+0xFF5 = page + 0x1008
    0xFF, 0xE0,                               //
    0x31, 0xC0,                               //
    0xC3};

uint8_t* gTrampoline = nullptr;
std::atomic<bool> gWorkerLeftLoop{false};

bool Inside(DWORD64 address, const void* start, SIZE_T size) {
    auto first = reinterpret_cast<DWORD64>(start);
    return address >= first && address - first < size;
}

SIZE_T ModuleImageSize() {
    auto base = reinterpret_cast<const BYTE*>(gLibraryModule);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    return reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew)
        ->OptionalHeader.SizeOfImage;
}

enum class WorkerPlace {
    Undecided,  // may still reach the module's code
    TurnedAway, // will run the trampoline, and only that, later
    OutForGood, // done with the module and the trampoline
};

bool HasEnded(HANDLE thread) {
    return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
}

// Looks at the suspended thread once and decides whether it can still reach the
// module's code. Suspending and reading a context take no lock.
WorkerPlace LookAtWorker(HANDLE thread) {
    if (HasEnded(thread)) {
        return WorkerPlace::OutForGood;
    }
    if (SuspendThread(thread) == static_cast<DWORD>(-1)) {
        return HasEnded(thread) ? WorkerPlace::OutForGood : WorkerPlace::Undecided;
    }
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_CONTROL;
    WorkerPlace place = WorkerPlace::Undecided;
    if (GetThreadContext(thread, &context)) {
        volatile uint8_t* entered = gTrampoline + kEnteredOffset;
        if (Inside(context.Rip, gTrampoline, kPage)) {
            // passing through the trampoline: look again in a moment
        } else if (*entered == 0) {
            // Not yet at the trampoline: it will find no target and return.
            *reinterpret_cast<volatile uintptr_t*>(gTrampoline + kTargetOffset) = 0;
            place = WorkerPlace::TurnedAway;
        } else if (gWorkerLeftLoop && !Inside(context.Rip, gLibraryModule, ModuleImageSize())) {
            place = WorkerPlace::OutForGood;
        }
    }
    ResumeThread(thread);
    return place;
}

} // namespace

HANDLE StartWorkerThread(LPTHREAD_START_ROUTINE routine) {
    gTrampoline = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, 2 * kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (gTrampoline == nullptr) {
        return nullptr;
    }
    std::memcpy(gTrampoline, kTrampolineCode, sizeof kTrampolineCode);
    *reinterpret_cast<uintptr_t*>(gTrampoline + kTargetOffset) =
        reinterpret_cast<uintptr_t>(routine);
    DWORD previous = 0;
    if (!VirtualProtect(gTrampoline, kPage, PAGE_EXECUTE_READ, &previous)) {
        VirtualFree(gTrampoline, 0, MEM_RELEASE);
        gTrampoline = nullptr;
        return nullptr;
    }
    FlushInstructionCache(GetCurrentProcess(), gTrampoline, kPage);
    HANDLE thread = CreateThread(nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(gTrampoline),
                                 nullptr, 0, nullptr);
    if (thread == nullptr) {
        VirtualFree(gTrampoline, 0, MEM_RELEASE);
        gTrampoline = nullptr;
    }
    return thread;
}

void MarkWorkerLeftLoop() {
    gWorkerLeftLoop = true;
}

void WaitForWorkerToLeaveModule(HANDLE thread) {
    if (GetThreadId(thread) == GetCurrentThreadId()) {
        return; // unloaded from the worker itself: it cannot look at itself
    }
    ULONGLONG start = GetTickCount64();
    WorkerPlace place;
    while ((place = LookAtWorker(thread)) == WorkerPlace::Undecided) {
        if (GetTickCount64() - start >= kStopBudgetMs) {
            return;
        }
        Sleep(gWorkerLeftLoop ? 0 : 1);
    }
    // A thread turned away runs the trampoline later: then its two pages stay.
    if (place == WorkerPlace::OutForGood) {
        VirtualFree(gTrampoline, 0, MEM_RELEASE);
    }
}
