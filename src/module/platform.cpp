/*
 * Binds the replaceable system calls to the real Windows functions.
 */
#include "module/platform.h"

PlatformCalls RealPlatformCalls() {
    return PlatformCalls{&GetTickCount64, &GetAsyncKeyState, &MessageBeep, &VirtualProtect};
}

PlatformCalls gPlatform = RealPlatformCalls();
