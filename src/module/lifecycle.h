#pragma once
#include <windows.h>

// Process-wide values of the module's lifecycle. The handles are not set back
// to null after the unload closes them.
extern HMODULE gLibraryModule; // written once at load, before the worker starts
extern HANDLE gStopEvent;      // manual-reset; signalled once, at unload
extern HANDLE gWorkerThread;   // runs TimingWorker

// Load: records the module, switches thread notifications off, creates the stop
// event and starts the worker thread.
void OnProcessAttach(HMODULE module);

// Unload: restores the game, stops the worker and releases the GPU objects.
// processExit is true when the process is ending: the system has already ended
// every other thread then, so nothing waits for them, and no Direct3D object is
// released (a release may wait for a driver thread that is gone).
void OnProcessDetach(bool processExit);
