#include "hands/hand_meshes.h"
#include "module/lifecycle.h"
#include "module/loader_section.h"
#include "render/renderer_state.h"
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

// A stand-in for a Direct3D object: only its Release, third in the table of
// every COM object, is ever called at an unload.
namespace {

int gReleases = 0;

struct CountedObject {
    static ULONG STDMETHODCALLTYPE Release(CountedObject*) {
        ++gReleases;
        return 1;
    }
    void* const* table = kTable;
    static inline void* const kTable[3] = {nullptr, nullptr, reinterpret_cast<void*>(&Release)};
};

} // namespace

// At process exit a release may wait for a driver thread that is gone: the
// unload leaves every Direct3D object alone then, and releases them on an
// unload while the process goes on.
TEST(Lifecycle, ReleasesNoDirect3DObjectAtProcessExit) {
    CountedObject view;
    CountedObject device;
    gLeftHandMesh.textureView = reinterpret_cast<ID3D11ShaderResourceView*>(&view);
    gHandRenderer.device = reinterpret_cast<ID3D11Device*>(&device);
    OnProcessDetach(true);
    EXPECT_EQ(gReleases, 0);
    EXPECT_NE(gLeftHandMesh.textureView, nullptr);

    OnProcessDetach(false);
    EXPECT_EQ(gReleases, 2);
    EXPECT_EQ(gLeftHandMesh.textureView, nullptr);
    gHandRenderer.device = nullptr;
    gLibraryUnloading = false; // the next test of this process logs again
}
