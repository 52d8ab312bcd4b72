#pragma once
#include <string>
#include <vector>

// What the DLL will make of an INI file, read with the same private-profile
// calls and number reader as the DLL, where that is not what the text says:
// a value that is not a number (or not a whole one), a number followed by
// other text, a value cut to its limit, a whole number that wraps, a value
// that is not finite, a scale of 0 (the hands are invisible); and the lines
// the DLL never reads: keys outside any section, sections and keys it does
// not know, a key given again (the first counts), a section given again (only
// the first is read). The file is decoded as the private-profile functions
// decode it (UTF-8 or UTF-16 after a byte order mark, else the system code
// page; lines end at LF, CR LF or CR). One line each, naming the key and its
// value.
std::vector<std::string> CheckIniFile(const std::wstring& path);

// Whether the DLL's writes into the file fail: it is marked read-only, or
// this user may not write it.
bool IniIsReadOnly(const std::wstring& path);
