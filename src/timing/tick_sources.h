#pragma once
#include <windows.h>

// The worker thread's routine: ticks the frame-rate controller every 5 ms until
// the stop event is set.
DWORD WINAPI TimingWorker(void* unused);
