#pragma once
#include <windows.h>

#include <atomic>

// What the site's tests put beside a write of the site.

// A tick's thread writing the site, its flags taken as ControllerTick takes
// them: the NOP with kApplyTheNop as its parameter, the game's instruction
// with null.
DWORD WINAPI TickThatWrites(void* apply);
inline char kApplyTheNop;

// Another patcher of the site's page: at a write's step 1 (its breakpoint in
// place) TakeWriteAccessAway sets the page back to gGameProtection and from
// then on, while gRefuseProtection holds, RefusingVirtualProtect (put in
// gPlatform) refuses every protection change of the library's.
extern void* gPatcherPage;
extern DWORD gGameProtection;
extern std::atomic<bool> gRefuseProtection;

BOOL WINAPI RefusingVirtualProtect(LPVOID address, SIZE_T size, DWORD protect, PDWORD previous);
void TakeWriteAccessAway(int step);
