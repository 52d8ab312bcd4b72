#pragma once
#include <windows.h>

// The process's loader lock, taken by a test the way a loading thread holds it.
struct HeldLoaderLock {
    ULONG_PTR cookie;
};

HeldLoaderLock TakeLoaderLock();
void GiveBackLoaderLock(HeldLoaderLock held);
