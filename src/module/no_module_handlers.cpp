#include "module/this_module.h"

#include <windows.h>

// The threads library linked into this module (winpthreads) registers a
// vectored exception handler of its own, in this module's code, at every load,
// and removes it at the unload. A removal does not wait for calls in flight,
// and the system keeps calling an entry that is still in use, so with the
// game's threads raising exceptions the module could be unmapped under such
// a call, and every later exception of the process would call unmapped code.
// The handler only swallows the exception that names a thread for a debugger,
// which this module never raises. So the link sends this module's calls of
// AddVectoredExceptionHandler here (-Wl,--wrap): a handler in the module's own
// image is not registered (its handle is a token that no removal finds), and
// any other (the limiter site's stub, which outlives the module) is.

namespace {

using AddHandlerFn = PVOID(WINAPI*)(ULONG, PVECTORED_EXCEPTION_HANDLER);

char gNotRegistered; // the token handed back for a handler of this module

} // namespace

extern "C" {
extern AddHandlerFn __real___imp_AddVectoredExceptionHandler;

PVOID WINAPI AddHandlerOutsideTheModule(ULONG first, PVECTORED_EXCEPTION_HANDLER handler) {
    if (InThisModule(reinterpret_cast<const void*>(handler))) {
        return &gNotRegistered;
    }
    return __real___imp_AddVectoredExceptionHandler(first, handler);
}

AddHandlerFn __wrap___imp_AddVectoredExceptionHandler = &AddHandlerOutsideTheModule;
}
