#include "timing/thread_freeze.h"

#include <tlhelp32.h>

#include <atomic>

namespace {

std::atomic<bool> gFreezing{false};

constexpr DWORD kThreadAccess =
    THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT | THREAD_QUERY_INFORMATION;

// Opens every other thread of the process; nothing is suspended yet, so the
// snapshot may allocate and lock as it likes.
void OpenOtherThreads(FrozenThreads* frozen) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD process = GetCurrentProcessId();
    DWORD self = GetCurrentThreadId();
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more && frozen->count < kMaxFrozenThreads;
         more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != process || entry.th32ThreadID == self) {
            continue;
        }
        if (HANDLE thread = OpenThread(kThreadAccess, FALSE, entry.th32ThreadID)) {
            frozen->threads[frozen->count++] = thread;
        }
    }
    CloseHandle(snapshot);
}

// Suspends the thread and waits until it really stands still: reading the
// context of a suspended thread returns only once it has stopped.
bool Suspend(HANDLE thread, const CodeRun* evacuate) {
    if (SuspendThread(thread) == static_cast<DWORD>(-1)) {
        return false; // it has ended
    }
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_CONTROL;
    if (!GetThreadContext(thread, &context)) {
        return true; // held, though where it stands is unknown
    }
    if (evacuate != nullptr) {
        auto start = reinterpret_cast<DWORD64>(evacuate->start);
        auto end = reinterpret_cast<DWORD64>(evacuate->end);
        if (context.Rip > start && context.Rip < end) {
            context.Rip = end;
            SetThreadContext(thread, &context);
        }
    }
    return true;
}

} // namespace

bool FreezeOtherThreads(FrozenThreads* frozen, const CodeRun* evacuate) {
    frozen->count = 0;
    frozen->suspended = 0;
    if (gFreezing.exchange(true)) {
        return false;
    }
    OpenOtherThreads(frozen);
    // The held threads gather at the front; the others are closed only after the thaw.
    DWORD held = 0;
    for (DWORD i = 0; i < frozen->count; ++i) {
        HANDLE thread = frozen->threads[i];
        if (Suspend(thread, evacuate)) {
            frozen->threads[i] = frozen->threads[held];
            frozen->threads[held++] = thread;
        }
    }
    frozen->suspended = held;
    return true;
}

void ThawThreads(FrozenThreads* frozen) {
    for (DWORD i = 0; i < frozen->suspended; ++i) {
        ResumeThread(frozen->threads[i]);
    }
    for (DWORD i = 0; i < frozen->count; ++i) {
        CloseHandle(frozen->threads[i]);
    }
    frozen->count = 0;
    frozen->suspended = 0;
    gFreezing.exchange(false);
}
