/*
 * Works out the release's file paths from where the running program lies and puts them into the
 * options; a hands folder or INI that is not found leaves its option as it came.
 */
#include "package_paths.h"

namespace fs = std::filesystem;

fs::path ProgramFolder() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path();
}

void FillPackageDefaults(SimOptions& options) {
    const fs::path beside = ProgramFolder();
    for (const fs::path& folder : {beside, beside.parent_path()}) {
        std::error_code ignored;
        // The release's layout, also when one of its files has gone missing.
        const bool package = fs::exists(folder / L"TovarraVRHands.dll", ignored) ||
                             fs::is_directory(folder / L"TovarraVRHands", ignored);
        if (!package) {
            continue;
        }
        options.dllFile = (folder / L"TovarraVRHands.dll").wstring();
        if (fs::is_directory(folder / L"TovarraVRHands", ignored)) {
            options.handsFolder = (folder / L"TovarraVRHands").wstring();
        }
        if (fs::is_regular_file(folder / L"TovarraVRHands.ini", ignored)) {
            options.iniFile = (folder / L"TovarraVRHands.ini").wstring();
        }
        // Stopping at the first match keeps the DLL, hands folder and INI from being mixed out of
        // two different folders.
        return;
    }
}
