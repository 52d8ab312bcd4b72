#pragma once
#include <windows.h>

// The worker thread is started through a small trampoline that lives outside
// the module: a thread created during the load cannot start before the load has
// returned (its start-up needs the loader lock), and an unload that comes first
// must be able to turn it away before it ever enters the module.

// Starts the thread on the routine; null when it could not be created.
HANDLE StartWorkerThread(LPTHREAD_START_ROUTINE routine);

// The routine's last act before it returns: from then on the thread executes
// nothing of the module but that return.
void MarkWorkerLeftLoop();

// Called by an unload while the process goes on, after the stop event is set:
// returns once the worker will never execute the module's code again, or after
// a bounded wait. It never waits for the thread to end: the thread's exit takes
// the loader lock that the unload holds.
void WaitForWorkerToLeaveModule(HANDLE thread);
