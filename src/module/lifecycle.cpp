#include "module/lifecycle.h"

#include "module/loader_section.h"
#include "render/renderer_release.h"
#include "timing/controller_shutdown.h"
#include "timing/tick_sources.h"

#include <atomic>

HMODULE gLibraryModule = nullptr;
HANDLE gStopEvent = nullptr;
HANDLE gWorkerThread = nullptr;

namespace {

std::atomic<bool> gWorkerLeftLoop{false};

// How long an unload while the process goes on waits for the worker at most. The
// worker needs well under a millisecond once the stop event is set.
constexpr ULONGLONG kWorkerStopBudgetMs = 5000;

bool InstructionIsInsideLibrary(DWORD64 instruction) {
    auto base = reinterpret_cast<const BYTE*>(gLibraryModule);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    DWORD64 start = reinterpret_cast<DWORD64>(base);
    return instruction >= start && instruction - start < nt->OptionalHeader.SizeOfImage;
}

// True when the worker has left its loop and its instruction pointer lies outside
// the library, or when it no longer exists. Suspending it for a look needs no
// lock, so this is safe under the loader lock.
bool WorkerIsOutOfLibrary() {
    if (!gWorkerLeftLoop) {
        return false;
    }
    if (SuspendThread(gWorkerThread) == static_cast<DWORD>(-1)) {
        return true; // the thread has ended
    }
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_CONTROL;
    bool outside = GetThreadContext(gWorkerThread, &context) != FALSE &&
                   !InstructionIsInsideLibrary(context.Rip);
    ResumeThread(gWorkerThread);
    return outside;
}

// Waiting for the thread itself to end would deadlock: its exit takes the loader
// lock that this unload holds. Waiting until it has left the library's code is
// enough for the module to go away under it.
void WaitForWorkerToLeaveLibrary() {
    ULONGLONG start = GetTickCount64();
    while (!WorkerIsOutOfLibrary() && GetTickCount64() - start < kWorkerStopBudgetMs) {
        Sleep(gWorkerLeftLoop ? 0 : 1);
    }
}

} // namespace

void MarkWorkerLeftLoop() { gWorkerLeftLoop = true; }

void OnProcessAttach(HMODULE module) {
    gLibraryModule = module;
    DisableThreadLibraryCalls(module);
    InitLoaderSection();
    gStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (gStopEvent == nullptr) {
        return;
    }
    gWorkerThread = CreateThread(nullptr, 0, &TimingWorker, nullptr, 0, nullptr);
}

void OnProcessDetach(bool processExit) {
    BeginLibraryUnload();
    ShutdownController(processExit);
    if (gStopEvent != nullptr) {
        SetEvent(gStopEvent);
    }
    if (gWorkerThread != nullptr) {
        if (!processExit) {
            WaitForWorkerToLeaveLibrary();
        }
        CloseHandle(gWorkerThread);
    }
    if (gStopEvent != nullptr) {
        CloseHandle(gStopEvent);
    }
    ReleaseRendererObjects();
}
