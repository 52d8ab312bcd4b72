// A stand-in for a broken build of the DLL: its draw entry writes through a
// null pointer. The release test hands it to the preview with --dll to see
// what a player meets when a tool crashes.
#include <cstdint>

extern "C" __declspec(dllexport) bool RenderRealHand(void*, const float*, const float*, uintptr_t,
                                                     void*) {
    *static_cast<volatile int*>(nullptr) = 1;
    return true;
}

extern "C" __declspec(dllexport) void TraceXInputState(uint32_t, void*) {}
