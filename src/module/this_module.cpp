/*
 * Compares the allocation base VirtualQuery reports for an address with that of a variable in this
 * image.
 */
#include "module/this_module.h"

#include <windows.h>

namespace {
char gInTheImage; // any address of the image will do
}

bool InThisModule(const void* address) {
    MEMORY_BASIC_INFORMATION theirs = {};
    MEMORY_BASIC_INFORMATION ours = {};
    // Both queries must succeed, or two zeroed bases would match.
    return VirtualQuery(address, &theirs, sizeof theirs) != 0 &&
           VirtualQuery(&gInTheImage, &ours, sizeof ours) != 0 &&
           theirs.AllocationBase == ours.AllocationBase;
}
