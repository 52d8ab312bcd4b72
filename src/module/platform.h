#pragma once
#include <windows.h>

// The few system calls that tests must steer (the tick clock, the keyboard, the
// beep, the page protection of game code). The library always calls through
// this record; it holds the real functions unless a test program replaces them.
struct PlatformCalls {
    ULONGLONG(WINAPI* tickCount64)();
    SHORT(WINAPI* getAsyncKeyState)(int virtualKey);
    BOOL(WINAPI* messageBeep)(UINT type);
    BOOL(WINAPI* virtualProtect)(LPVOID address, SIZE_T size, DWORD newProtect, PDWORD oldProtect);
};

extern PlatformCalls gPlatform;

// The record as it is at load: the real system functions.
PlatformCalls RealPlatformCalls();
