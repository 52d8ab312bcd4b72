#include "module/lifecycle.h"

#include "module/loader_section.h"
#include "module/worker_thread.h"
#include "render/renderer_release.h"
#include "timing/controller_shutdown.h"
#include "timing/tick_sources.h"

HMODULE gLibraryModule = nullptr;
HANDLE gStopEvent = nullptr;
HANDLE gWorkerThread = nullptr;

void OnProcessAttach(HMODULE module) {
    gLibraryModule = module;
    DisableThreadLibraryCalls(module);
    InitLoaderSection();
    gStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (gStopEvent == nullptr) {
        return;
    }
    gWorkerThread = StartWorkerThread(&TimingWorker);
}

void OnProcessDetach(bool processExit) {
    BeginLibraryUnload();
    ShutdownController(processExit);
    if (gStopEvent != nullptr) {
        SetEvent(gStopEvent);
    }
    if (gWorkerThread != nullptr) {
        if (!processExit) {
            WaitForWorkerToLeaveModule(gWorkerThread);
        }
        CloseHandle(gWorkerThread);
    }
    if (gStopEvent != nullptr) {
        CloseHandle(gStopEvent);
    }
    ReleaseRendererObjects();
}
