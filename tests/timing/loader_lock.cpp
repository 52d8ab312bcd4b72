/*
 * Takes and releases the process's loader lock through ntdll entry points looked up by name; the
 * cookie from taking it must be handed back to release it.
 */
#include "loader_lock.h"

namespace {

using LockFn = LONG(NTAPI*)(ULONG flags, ULONG* disposition, ULONG_PTR* cookie);
using UnlockFn = LONG(NTAPI*)(ULONG flags, ULONG_PTR cookie);

template <typename Fn> Fn NtdllEntry(const char* name) {
    return reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

} // namespace

HeldLoaderLock TakeLoaderLock() {
    static LockFn lock = NtdllEntry<LockFn>("LdrLockLoaderLock");
    ULONG disposition = 0;
    ULONG_PTR cookie = 0;
    // Flags 0 makes this call wait until the lock is free.
    lock(0, &disposition, &cookie);
    return HeldLoaderLock{cookie};
}

void GiveBackLoaderLock(HeldLoaderLock held) {
    static UnlockFn unlock = NtdllEntry<UnlockFn>("LdrUnlockLoaderLock");
    unlock(0, held.cookie);
}
