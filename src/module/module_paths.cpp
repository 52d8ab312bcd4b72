#include "module/module_paths.h"

#include "module/lifecycle.h"
#include "module/loader_section.h"

#include <windows.h>

std::wstring DirectoryOfModulePath(const std::wstring& moduleFileName) {
    size_t separator = moduleFileName.find_last_of(L"\\/");
    if (separator == std::wstring::npos) {
        return moduleFileName;
    }
    return moduleFileName.substr(0, separator);
}

std::wstring GetModuleDirectory() {
    wchar_t fileName[MAX_PATH] = {};
    LoaderSection section;
    if (EnterLoaderSection(&section)) {
        GetModuleFileNameW(gLibraryModule, fileName, MAX_PATH);
        LeaveLoaderSection(section);
    }
    return DirectoryOfModulePath(fileName);
}

std::wstring GetDataFilePath(const wchar_t* fileName) {
    return GetModuleDirectory() + L"\\TovarraVRHands\\" + fileName;
}
