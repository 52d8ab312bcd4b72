#include "module/lifecycle.h"

#include <windows.h>

// The reserved argument is non-null at process exit, null for FreeLibrary.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    try {
        if (reason == DLL_PROCESS_ATTACH) {
            OnProcessAttach(module);
        } else if (reason == DLL_PROCESS_DETACH) {
            OnProcessDetach(reserved != nullptr);
        }
    } catch (...) {
    }
    return TRUE;
}
