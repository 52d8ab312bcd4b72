#include "module/lifecycle.h"

#include <windows.h>

// libstdc++ is linked into this module and allocates its emergency exception
// pool at every load; nothing gives it back, so each FreeLibrary left it behind.
namespace __gnu_cxx {
void __freeres() noexcept;
}

// The reserved argument is non-null at process exit, null for FreeLibrary.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    try {
        if (reason == DLL_PROCESS_ATTACH) {
            OnProcessAttach(module);
        } else if (reason == DLL_PROCESS_DETACH) {
            OnProcessDetach(reserved != nullptr);
            // Nothing of the module throws once the unload steps are done.
            if (reserved == nullptr) {
                __gnu_cxx::__freeres();
            }
        }
    } catch (...) {
    }
    return TRUE;
}
