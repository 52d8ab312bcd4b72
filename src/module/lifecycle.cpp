#include "module/lifecycle.h"

#include "module/loader_section.h"
#include "module/module_paths.h"
#include "module/worker_thread.h"
#include "render/renderer_release.h"
#include "timing/controller_shutdown.h"
#include "timing/tick_sources.h"

HMODULE gLibraryModule = nullptr;
HANDLE gStopEvent = nullptr;
HANDLE gWorkerThread = nullptr;

void OnProcessAttach(HMODULE module) {
    RecordLibraryModule(module);
    DisableThreadLibraryCalls(module);
    InitLoaderSection();
    gStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (gStopEvent == nullptr) {
        return;
    }
    gWorkerThread = StartWorkerThread(&TimingWorker);
}

// At process exit the system has ended every other thread already, perhaps in
// the middle of a lock or a driver call: nothing here waits for a thread or
// calls into Direct3D then. The limiter restore is a plain write by then.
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
    if (!processExit) {
        FinishControllerShutdown();
    }
    if (gStopEvent != nullptr) {
        CloseHandle(gStopEvent);
    }
    if (!processExit) {
        ReleaseRendererObjects();
    }
}
