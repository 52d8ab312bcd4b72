#pragma once
#include <cstdint>

// Runs game code the way the game's threads do: the synthetic signature and
// limiter instruction read edi and write ecx and the frame flags.
extern "C" void CallGameCode(uint32_t edi, const void* code);

// A thread routine that only spins, without touching its stack: a test can stop
// such a thread and place its instruction pointer anywhere in game code that
// ends in a ret, which then returns to the thread's start as the routine would.
extern "C" unsigned long __stdcall SpinWithoutStack(void*);
extern "C" volatile uint8_t gSpinnerRunning;
