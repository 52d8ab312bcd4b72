#include "module/module_paths.h"

#include "module/lifecycle.h"
#include <windows.h>

#include <algorithm>
#include <iterator>

std::wstring DirectoryOfModulePath(const std::wstring& moduleFileName) {
    size_t separator = moduleFileName.find_last_of(L"\\/");
    if (separator == std::wstring::npos) {
        return moduleFileName;
    }
    return moduleFileName.substr(0, separator);
}

namespace {

// Written once, at attach (under the loader lock the loader holds then), before
// any other thread of the library runs; a loaded module cannot be renamed.
wchar_t gLibraryFileName[MAX_PATH] = {};

} // namespace

void RecordLibraryModule(HMODULE module) {
    gLibraryModule = module;
    std::fill(std::begin(gLibraryFileName), std::end(gLibraryFileName), L'\0');
    if (module != nullptr) {
        GetModuleFileNameW(module, gLibraryFileName, MAX_PATH);
        gLibraryFileName[MAX_PATH - 1] = L'\0';
    }
}

std::wstring GetModuleDirectory() {
    return DirectoryOfModulePath(gLibraryFileName);
}

std::wstring GetDataFilePath(const wchar_t* fileName) {
    return GetModuleDirectory() + L"\\TovarraVRHands\\" + fileName;
}
