/*
 * Checks how the library recognises the running game and finds its drawing routines, using image
 * files that are written into a scenario folder and loaded into the test process. FindRunningGame
 * is asked again after each load and free, so its answer has to follow the modules present at that
 * moment. The later tests hold DrawHookRvasFor against the RowOf values and call code inside a
 * loaded image. The process's module list is shared between tests, so those that load an image
 * free it at the end.
 */
#include "module/host_game.h"
#include "scenario.h"
#include "synthetic_titles.h"

#include <gtest/gtest.h>

TEST(HostGame, NoGameExecutableMeansNoTitle) {
    EXPECT_EQ(FindRunningGame().title, GameTitle::None);
    EXPECT_EQ(DrawHookRvasFor(GameTitle::None), nullptr);
}

TEST(HostGame, RecognisesEachTitleAndTheSecondDecidesWhenBothRun) {
    ScenarioFolder folder;
    ASSERT_TRUE(WriteGameImage(folder.path, Title::TovarraI));
    ASSERT_TRUE(WriteGameImage(folder.path, Title::TovarraII));

    HMODULE first = LoadFrom(folder.path, L"Tovarra.exe");
    ASSERT_NE(first, nullptr) << GetLastError();
    // The lookup by bare file name has to give this very module, or the checks below would speak
    // of another one.
    ASSERT_EQ(GetModuleHandleW(L"Tovarra.exe"), first);
    EXPECT_EQ(FindRunningGame().title, GameTitle::TovarraI);
    EXPECT_EQ(FindRunningGame().executable, first);

    HMODULE second = LoadFrom(folder.path, L"Tovarra2.exe");
    ASSERT_NE(second, nullptr) << GetLastError();
    // The first title is still loaded here, so this shows which one wins when both are present.
    EXPECT_EQ(FindRunningGame().title, GameTitle::TovarraII);
    EXPECT_EQ(FindRunningGame().executable, second);

    FreeLibrary(first);
    EXPECT_EQ(FindRunningGame().title, GameTitle::TovarraII);
    FreeLibrary(second);
    EXPECT_EQ(FindRunningGame().title, GameTitle::None);
}

TEST(HostGame, SyntheticVrCoreIsTheFileNotWinesBuiltIn) {
    ScenarioFolder folder;
    ASSERT_TRUE(WriteVrCoreImage(folder.path, Title::TovarraII, true));
    HMODULE core = LoadFrom(folder.path, L"XINPUT1_3.dll");
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(GetModuleHandleW(kVrCoreModuleName), core);
    // A module handle is the image's load address, so this fails if the loader had to relocate the
    // image away from coreBase.
    EXPECT_EQ(reinterpret_cast<uint64_t>(core), RowOf(Title::TovarraII).coreBase);
    auto flags = reinterpret_cast<RuntimeFlagsFn>(
        reinterpret_cast<void*>(GetProcAddress(core, kRuntimeFlagsExportName)));
    ASSERT_NE(flags, nullptr);
    *ImageAt<int32_t>(core, kRuntimeFlagsValueRva) = 3;
    // The 3 stored in the image must come back through the export, so the function reads that slot
    // and returns no constant.
    EXPECT_EQ(flags(kRuntimeFlagsRequest), 3);
    EXPECT_EQ(DrawHookRvasFor(GameTitle::TovarraII)->handDraw, RowOf(Title::TovarraII).handDrawRva);
    EXPECT_EQ(DrawHookRvasFor(GameTitle::TovarraI)->handDraw, RowOf(Title::TovarraI).handDrawRva);
    EXPECT_EQ(DrawHookRvasFor(GameTitle::TovarraII)->firstPersonFlag,
              RowOf(Title::TovarraII).firstPersonFlagRva);
    EXPECT_EQ(DrawHookRvasFor(GameTitle::TovarraI)->firstPersonFlag,
              RowOf(Title::TovarraI).firstPersonFlagRva);
    FreeLibrary(core);
}

namespace {
struct HandDrawCall {
    void* coreObject;
    const float* palm;
    const float* viewProj;
    uintptr_t drawArg;
};
HandDrawCall gLastHandDraw;
void __cdecl RecordHandDraw(void* coreObject, const float* palm, const float* viewProj,
                            uintptr_t drawArg) {
    gLastHandDraw = {coreObject, palm, viewProj, drawArg};
}
} // namespace

TEST(HostGame, TheVrCoresHandDrawRoutineJumpsToTheTestsFunction) {
    ScenarioFolder folder;
    // Both passes use the same DLL name, so each must free its module before the next image is
    // written and loaded.
    for (Title title : {Title::TovarraI, Title::TovarraII}) {
        ASSERT_TRUE(WriteVrCoreImage(folder.path, title, false));
        HMODULE core = LoadFrom(folder.path, L"XINPUT1_3.dll");
        ASSERT_NE(core, nullptr);
        *ImageAt<void*>(core, HandDrawSlotRva(title)) = reinterpret_cast<void*>(&RecordHandDraw);
        auto routine = reinterpret_cast<NativeHandDrawFn>(ImageAt(core, RowOf(title).handDrawRva));
        float palm[16] = {};
        float viewProj[16] = {};
        // The folder's address only serves as a recognisable pointer; RecordHandDraw stores its
        // arguments without reading through them.
        routine(&folder, palm, viewProj, 42);
        EXPECT_EQ(gLastHandDraw.coreObject, &folder);
        EXPECT_EQ(gLastHandDraw.palm, palm);
        EXPECT_EQ(gLastHandDraw.viewProj, viewProj);
        EXPECT_EQ(gLastHandDraw.drawArg, 42u);
        EXPECT_EQ(GetProcAddress(core, kRuntimeFlagsExportName), nullptr);
        FreeLibrary(core);
    }
}
