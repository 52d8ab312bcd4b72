/*
 * Walks the range one VirtualQuery region at a time, failing at the first unreadable one; an empty
 * range passes.
 */
#include "module/readable_memory.h"

#include <windows.h>

bool IsReadable(const void* start, size_t size) {
    auto at = static_cast<const BYTE*>(start);
    const BYTE* end = at + size;
    while (at < end) {
        MEMORY_BASIC_INFORMATION region = {};
        if (VirtualQuery(at, &region, sizeof region) != sizeof region ||
            region.State != MEM_COMMIT || (region.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0) {
            return false;
        }
        // Pages of one region share state and protection, so the rest are skipped.
        at = static_cast<const BYTE*>(region.BaseAddress) + region.RegionSize;
    }
    return true;
}
