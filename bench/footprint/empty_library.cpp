// A DLL that does nothing, built and linked like TovarraVRHands.dll: what the
// toolchain and the static runtime alone cost in file size.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
