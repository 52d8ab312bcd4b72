#include "scenario.h"

#include <gtest/gtest.h>

#include <thread>

// The real DLL, loaded from a scenario folder, again and again while its worker
// runs; a FreeLibrary must leave nothing of the library running.
TEST(Lifecycle, LoadsAndUnloadsManyTimesWhileTheWorkerRuns) {
    ScenarioFolder folder;
    ASSERT_TRUE(CopyLibraryInto(folder.path));
    std::wstring path = folder.File(L"TovarraVRHands.dll");
    for (int cycle = 0; cycle < 150; ++cycle) {
        HMODULE library = LoadLibraryW(path.c_str());
        ASSERT_NE(library, nullptr) << "cycle " << cycle;
        Sleep(cycle % 3 == 0 ? 0 : cycle % 7); // unload at every point of the worker's loop
        ASSERT_TRUE(FreeLibrary(library));
        ASSERT_EQ(GetModuleHandleW(path.c_str()), nullptr) << "cycle " << cycle;
    }
    // A worker left behind in unmapped code would fault within a few of its ticks.
    Sleep(50);
}
