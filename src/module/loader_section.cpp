#include "module/loader_section.h"

#include <windows.h>

#include <atomic>

std::atomic<bool> gLibraryUnloading{false};

namespace {

using LockLoaderLockFn = LONG(NTAPI*)(ULONG flags, ULONG* disposition, ULONG_PTR* cookie);
using UnlockLoaderLockFn = LONG(NTAPI*)(ULONG flags, ULONG_PTR cookie);

constexpr ULONG kLockTryOnly = 2;  // LDR_LOCK_LOADER_LOCK_FLAG_TRY_ONLY
constexpr ULONG kLockAcquired = 1; // LDR_LOCK_LOADER_LOCK_DISPOSITION_LOCK_ACQUIRED

std::atomic<LockLoaderLockFn> gLockLoaderLock{nullptr};
std::atomic<UnlockLoaderLockFn> gUnlockLoaderLock{nullptr};

void Resolve() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll != nullptr) {
        gLockLoaderLock = reinterpret_cast<LockLoaderLockFn>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
        gUnlockLoaderLock = reinterpret_cast<UnlockLoaderLockFn>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
    }
}

} // namespace

void InitLoaderSection() {
    Resolve();
}

bool TryEnterLoaderSection(LoaderSection* section) {
    *section = LoaderSection{false, 0};
    if (gLibraryUnloading) {
        return false;
    }
    LockLoaderLockFn lock = gLockLoaderLock;
    if (lock == nullptr || gUnlockLoaderLock.load() == nullptr) {
        // Not resolved (a program that links the library's code and never loads
        // it), or a loader without these functions: nothing to take.
        return true;
    }
    ULONG disposition = 0;
    ULONG_PTR cookie = 0;
    if (lock(kLockTryOnly, &disposition, &cookie) != 0 || disposition != kLockAcquired) {
        return false;
    }
    if (gLibraryUnloading) {
        // The unload began before the lock was ours (it may be over already):
        // nothing more of the library is started.
        gUnlockLoaderLock.load()(0, cookie);
        return false;
    }
    *section = LoaderSection{true, static_cast<uintptr_t>(cookie)};
    return true;
}

void LeaveLoaderSection(const LoaderSection& section) {
    UnlockLoaderLockFn unlock = gUnlockLoaderLock;
    if (section.held && unlock != nullptr) {
        unlock(0, static_cast<ULONG_PTR>(section.cookie));
    }
}

void BeginLibraryUnload() {
    gLibraryUnloading = true;
}

bool LibraryIsUnloading() {
    return gLibraryUnloading;
}
