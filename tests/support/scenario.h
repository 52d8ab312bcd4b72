#pragma once
#include "hands/hand_mesh.h"

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// A fresh folder for one scenario: the real DLL is copied into it and loaded
// from there, so that its module directory, INI, log and data folder are the
// scenario's own. Removed with everything in it when the record goes away.
struct ScenarioFolder {
    ScenarioFolder();
    ~ScenarioFolder();
    ScenarioFolder(const ScenarioFolder&) = delete;
    ScenarioFolder& operator=(const ScenarioFolder&) = delete;

    std::wstring path;
    std::wstring File(const std::wstring& name) const { return path + L"\\" + name; }
    std::wstring LogPath() const { return File(L"TovarraVRHands.log"); }
    std::wstring IniPath() const { return File(L"TovarraVRHands.ini"); }
    std::wstring DataFolder() const { return File(L"TovarraVRHands"); }
};

// The folder of the running test program, where the build puts the DLL too.
std::wstring TestProgramDirectory();

// Copies the built TovarraVRHands.dll into the folder; false on failure.
bool CopyLibraryInto(const std::wstring& folder);

// LoadLibraryW of folder\name.
HMODULE LoadFrom(const std::wstring& folder, const std::wstring& name);

// A real library module whose file lies in the folder: a tiny synthetic DLL,
// for tests that link the library's code and need its module directory there.
HMODULE LoadStandInModule(const std::wstring& folder);

std::string ReadFileBytes(const std::wstring& path);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
// The mesh written as a hand cache file; false on failure.
bool WriteHandFile(const std::wstring& path, const HandMesh& mesh);

// The log's lines without their CR LF. A line feed without a carriage return,
// or text after the last CR LF, fails the calling test.
std::vector<std::string> ReadLogLines(const std::wstring& logPath);

// Wide text for Windows calls from narrow ASCII.
std::wstring Widen(const std::string& text);

// Until the condition holds, looking every 2 ms; false after the bound, which
// is there only so that a broken run ends (nothing here is measured).
bool WaitFor(const std::function<bool()>& condition, ULONGLONG timeoutMs = 20000);
