#pragma once
#include <windows.h>

#include <cstdint>

// The worker thread's routine: arms once and ticks the frame-rate controller
// every 5 ms until the stop event is set.
DWORD WINAPI TimingWorker(void* unused);

// Arms the controller if nobody has tried yet; exactly one thread ever runs the
// arming, and no thread waits for it.
void TryArmOnce();

// Called by the VR core on its controller-polling path: user index 0 with a
// state record arms once and ticks; anything else does nothing.
extern "C" void TraceXInputState(uint32_t userIndex, void* state);
