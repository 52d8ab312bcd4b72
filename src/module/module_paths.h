#pragma once
#include <string>

// The full path of the library's file without its last component: everything
// before the last backslash or forward slash, or the whole name when it has none.
std::wstring DirectoryOfModulePath(const std::wstring& moduleFileName);

// The directory of the library's own module file, worked out anew at every call.
std::wstring GetModuleDirectory();

// The module directory, "\TovarraVRHands\", then the given file name.
std::wstring GetDataFilePath(const wchar_t* fileName);
