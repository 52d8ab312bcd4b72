#include "timing/tick_sources.h"

#include "module/lifecycle.h"
#include "module/worker_thread.h"

DWORD WINAPI TimingWorker(void*) {
    while (WaitForSingleObject(gStopEvent, 5) == WAIT_TIMEOUT) {
    }
    MarkWorkerLeftLoop(); // nothing of the library runs on this thread after this
    return 0;
}
