/*
 * Checks where LoadSystemLibrary takes the compiler DLL from when a file of the same name lies on
 * the search path. The tests that call it pass RecordingLoad, which notes the name and flags of
 * each attempt in gLoadCalls and can fail the first one with gRefuseWith. They then compare those
 * attempts, and where a module is expected also its directory. Both globals outlive a test, so
 * they are set before each such call.
 */
#include "scenario.h"
#include "synthetic_pe.h"

#include "render/shader_compiler.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <string>
#include <vector>

// The HLSL compiler comes from the system directory only. This program imports
// no Direct3D library, so that no compiler is loaded before a test loads one.

namespace {

// Windows paths ignore case, and two system calls may spell one directory differently, so paths
// are folded before they are compared.
std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) {
        c = wchar_t(std::towlower(c));
    }
    return text;
}

std::wstring SystemDirectory() {
    wchar_t directory[MAX_PATH] = {};
    GetSystemDirectoryW(directory, MAX_PATH);
    return directory;
}

std::wstring FileOf(HMODULE module) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    return path;
}

// Without a separator find_last_of gives npos, and the whole text comes back.
std::wstring DirectoryOf(const std::wstring& path) {
    return path.substr(0, path.find_last_of(L"\\/"));
}

// A DLL with the compiler's name and nothing in it.
bool PlantCompiler(const std::wstring& folder) {
    PeImageLayout layout;
    layout.imageBase = 0x7400000000ull;
    layout.timeDateStamp = 1;
    layout.sizeOfImage = 0x2000;
    return WritePeImage(folder + L"\\D3DCOMPILER_47.dll", layout);
}

struct LoadCall {
    std::wstring name;
    DWORD flags;
};
std::vector<LoadCall> gLoadCalls;
DWORD gRefuseWith = 0; // the error of the first call, when set

// The call is recorded before the size is tested, so size 1 means the first attempt. Later
// attempts reach the real loader even while gRefuseWith is set.
HMODULE WINAPI RecordingLoad(LPCWSTR name, HANDLE file, DWORD flags) {
    gLoadCalls.push_back(LoadCall{name, flags});
    if (gLoadCalls.size() == 1 && gRefuseWith != 0) {
        SetLastError(gRefuseWith);
        return nullptr;
    }
    return LoadLibraryExW(name, file, flags);
}

TEST(ShaderCompilerLoad, IgnoresACompilerPlantedBesideTheProgramOrInTheSearchPath) {
    // A module already loaded under this name could be returned without a search, and the test
    // would prove nothing.
    ASSERT_EQ(GetModuleHandleW(L"D3DCOMPILER_47.dll"), nullptr) << "already loaded";
    ScenarioFolder folder;
    ASSERT_TRUE(PlantCompiler(folder.path));
    wchar_t previous[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(folder.path.c_str()));
    ASSERT_TRUE(SetDllDirectoryW(folder.path.c_str()));

    gLoadCalls.clear();
    gRefuseWith = 0;
    HMODULE module = LoadSystemLibrary(L"D3DCOMPILER_47.dll", &RecordingLoad);
    // Both settings belong to the whole process, and a failed ASSERT leaves the test at once, so
    // they are restored before the result is checked.
    SetDllDirectoryW(nullptr);
    SetCurrentDirectoryW(previous);

    ASSERT_NE(module, nullptr);
    EXPECT_EQ(Lower(DirectoryOf(FileOf(module))), Lower(SystemDirectory()));
    EXPECT_NE(GetProcAddress(module, "D3DCompile"), nullptr);
    ASSERT_EQ(gLoadCalls.size(), 1u);
    EXPECT_EQ(gLoadCalls[0].name, L"D3DCOMPILER_47.dll");
    EXPECT_EQ(gLoadCalls[0].flags, DWORD(LOAD_LIBRARY_SEARCH_SYSTEM32));
    FreeLibrary(module);
}

TEST(ShaderCompilerLoad, APlainLoadWouldHaveTakenThePlantedFile) {
    // The control for the test above: its plant is where a plain load looks.
    if (GetModuleHandleW(L"D3DCOMPILER_47.dll") != nullptr) {
        GTEST_SKIP() << "a compiler is already loaded in this process";
    }
    ScenarioFolder folder;
    ASSERT_TRUE(PlantCompiler(folder.path));
    ASSERT_TRUE(SetDllDirectoryW(folder.path.c_str()));
    HMODULE module = LoadLibraryW(L"D3DCOMPILER_47.dll");
    SetDllDirectoryW(nullptr);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(Lower(DirectoryOf(FileOf(module))), Lower(folder.path));
    FreeLibrary(module);
}

TEST(ShaderCompilerLoad, FallsBackToTheFullSystemPathWhereTheFlagIsUnknown) {
    gLoadCalls.clear();
    gRefuseWith = ERROR_INVALID_PARAMETER;
    HMODULE module = LoadSystemLibrary(L"D3DCOMPILER_47.dll", &RecordingLoad);
    gRefuseWith = 0;
    ASSERT_NE(module, nullptr);
    ASSERT_EQ(gLoadCalls.size(), 2u);
    // LOAD_WITH_ALTERED_SEARCH_PATH needs an absolute path, so the retry must name the full file.
    EXPECT_EQ(gLoadCalls[1].name, SystemDirectory() + L"\\D3DCOMPILER_47.dll");
    EXPECT_EQ(gLoadCalls[1].flags, DWORD(LOAD_WITH_ALTERED_SEARCH_PATH));
    EXPECT_EQ(Lower(DirectoryOf(FileOf(module))), Lower(SystemDirectory()));
    FreeLibrary(module);
}

TEST(ShaderCompilerLoad, AMissingCompilerIsNotLookedForElsewhere) {
    gLoadCalls.clear();
    // RecordingLoad would let a second attempt through, so one recorded call shows that this
    // error, unlike ERROR_INVALID_PARAMETER, causes no retry.
    gRefuseWith = ERROR_MOD_NOT_FOUND;
    HMODULE module = LoadSystemLibrary(L"D3DCOMPILER_47.dll", &RecordingLoad);
    gRefuseWith = 0;
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(gLoadCalls.size(), 1u);
}

} // namespace
