#pragma once
#include <windows.h>

#include <string>

// The full path of the library's file without its last component: everything
// before the last backslash or forward slash, or the whole name when it has none.
std::wstring DirectoryOfModulePath(const std::wstring& moduleFileName);

// Records the library's module and its file name; at attach (and by test
// programs that stand a module in for the library). A null module records none.
void RecordLibraryModule(HMODULE module);

// The directory of the library's own module file, as recorded.
std::wstring GetModuleDirectory();

// The module directory, "\TovarraVRHands\", then the given file name.
std::wstring GetDataFilePath(const wchar_t* fileName);
