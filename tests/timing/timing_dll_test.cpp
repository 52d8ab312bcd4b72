#include "game_code.h"
#include "loader_lock.h"
#include "scenario.h"
#include "synthetic_titles.h"
#include "timing_lines.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

// The real DLL, loaded from a scenario folder beside the synthetic game and VR
// core, with its own worker thread ticking on real time.

namespace {

using TraceFn = void (*)(uint32_t userIndex, void* state);

bool WaitFor(const std::function<bool()>& condition, ULONGLONG timeoutMs = 15000) {
    ULONGLONG start = GetTickCount64();
    while (!condition()) {
        if (GetTickCount64() - start > timeoutMs) {
            return false;
        }
        Sleep(2);
    }
    return true;
}

class TimingDll : public testing::Test {
  public:
    void SetUp() override {
        ASSERT_TRUE(CopyLibraryInto(folder.path));
        cameraObject = static_cast<uint8_t*>(
            VirtualAlloc(nullptr, 0x1000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        ASSERT_NE(cameraObject, nullptr);
    }
    void TearDown() override {
        if (library != nullptr) {
            FreeLibrary(library);
        }
        for (HMODULE module : {core, game}) {
            if (module != nullptr) {
                FreeLibrary(module);
            }
        }
        VirtualFree(cameraObject, 0, MEM_RELEASE);
    }

    // "Tovarra II" and its VR core, in flatscreen gameplay with the native camera.
    void LoadGame(bool withExport) {
        exportMode = withExport;
        ASSERT_TRUE(WriteGameImage(folder.path, Title::TovarraII));
        ASSERT_TRUE(WriteVrCoreImage(folder.path, Title::TovarraII, withExport));
        game = LoadFrom(folder.path, L"Tovarra2.exe");
        ASSERT_NE(game, nullptr);
        core = LoadFrom(folder.path, L"XINPUT1_3.dll");
        ASSERT_NE(core, nullptr);
        ASSERT_EQ(GetModuleHandleW(L"XINPUT1_3.dll"), core);
        auto object = reinterpret_cast<uint64_t>(cameraObject);
        std::memcpy(ImageAt(game, row().cameraControlRva), &object, sizeof object);
    }
    void LoadLibraryCopy() {
        library = LoadFrom(folder.path, L"TovarraVRHands.dll");
        ASSERT_NE(library, nullptr) << GetLastError();
        trace = reinterpret_cast<TraceFn>(
            reinterpret_cast<void*>(GetProcAddress(library, "TraceXInputState")));
        ASSERT_NE(trace, nullptr);
    }
    void Unload() {
        ASSERT_TRUE(FreeLibrary(library));
        library = nullptr;
        trace = nullptr;
    }

    const TitleRow& row() const { return RowOf(Title::TovarraII); }
    void SetGameplay(bool on) {
        *ImageAt(core, row().gameplayFlagRva) = on;
        *ImageAt<int32_t>(core, kRuntimeFlagsValueRva) = on ? 1 : 0;
    }
    void SetCameraType(int32_t type) { std::memcpy(cameraObject + 4, &type, sizeof type); }
    std::vector<uint8_t> FrameFlags() const {
        return {*ImageAt(game, row().frameFlag1Rva), *ImageAt(game, row().frameFlag2Rva),
                *ImageAt(game, row().frameFlag3Rva)};
    }
    bool AtSixty() const { return FrameFlags() == std::vector<uint8_t>{1, 1, 0} && SiteIsNops(); }
    bool SiteIsNops() const {
        const uint8_t* site = ImageAt(game, row().patchRva);
        for (int i = 0; i < 7; ++i) {
            if (site[i] != 0x90) {
                return false;
            }
        }
        return true;
    }
    bool GameRestored() const {
        return FrameFlags() == std::vector<uint8_t>{0, 0, 0} &&
               std::memcmp(ImageAt(game, row().patchRva), row().unpatchedInstruction.data(), 7) ==
                   0;
    }
    std::vector<std::string> Log() const { return ReadLogLines(folder.LogPath()); }
    std::vector<std::string> ArmingLines() const {
        std::vector<std::string> lines{ArmedLine("Tovarra II")};
        if (exportMode) {
            lines.push_back(kBridgeLine);
        }
        return lines;
    }

    ScenarioFolder folder;
    HMODULE game = nullptr;
    HMODULE core = nullptr;
    HMODULE library = nullptr;
    TraceFn trace = nullptr;
    uint8_t* cameraObject = nullptr;
    bool exportMode = false;
    uint8_t padState[16] = {};
};

class BothModes : public TimingDll, public testing::WithParamInterface<bool> {};

TEST_P(BothModes, SixtyAfterSustainedGameplayThirtyForACutsceneAndAQuietUnload) {
    ASSERT_NO_FATAL_FAILURE(LoadGame(GetParam()));
    SetGameplay(true);
    SetCameraType(0);
    ASSERT_NO_FATAL_FAILURE(LoadLibraryCopy());
    ASSERT_TRUE(WaitFor([this] { return AtSixty(); }));
    std::vector<std::string> expected = ArmingLines();
    expected.push_back(kEnabledLine);
    ASSERT_TRUE(WaitFor([&] { return Log() == expected; })) << "log: " << Log().size();

    SetCameraType(1); // a cutscene
    ASSERT_TRUE(WaitFor([this] { return FrameFlags() == std::vector<uint8_t>{0, 0, 0}; }));
    expected.push_back(kFlatscreenDisabledLine);
    ASSERT_TRUE(WaitFor([&] { return Log() == expected; }));
    EXPECT_TRUE(SiteIsNops()) << "kept across the hand-off";

    SetCameraType(0);
    ASSERT_TRUE(WaitFor([this] { return AtSixty(); }));
    expected.push_back(kEnabledLine);
    ASSERT_TRUE(WaitFor([&] { return Log() == expected; }));

    ASSERT_NO_FATAL_FAILURE(Unload());
    EXPECT_TRUE(GameRestored());
    Sleep(100);
    EXPECT_TRUE(GameRestored()) << "nothing ticks after the unload";
    EXPECT_EQ(Log(), expected) << "nothing logged at shutdown";
}

INSTANTIATE_TEST_SUITE_P(TimingDll, BothModes, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ExportMode" : "FixedLocations");
                         });

// While this thread holds the loader lock the worker cannot arm; only a call
// from this thread can, and only for user index 0 with a state record.
TEST_F(TimingDll, TraceXInputStateArmsOnlyForUserZeroWithAState) {
    ASSERT_NO_FATAL_FAILURE(LoadGame(false));
    HeldLoaderLock held = TakeLoaderLock();
    LoadLibraryCopy();
    if (trace != nullptr) {
        for (int i = 0; i < 20; ++i) {
            trace(1, padState);
            trace(2, padState);
            trace(3, padState);
            trace(0, nullptr);
            Sleep(1);
        }
    }
    bool quiet = GetFileAttributesW(folder.LogPath().c_str()) == INVALID_FILE_ATTRIBUTES;
    if (trace != nullptr) {
        trace(0, padState); // arms on this thread, at once
    }
    std::vector<std::string> lines = Log();
    GiveBackLoaderLock(held);
    ASSERT_NE(trace, nullptr);
    EXPECT_TRUE(quiet) << "nothing happened for the ignored calls, not even arming";
    EXPECT_EQ(lines, ArmingLines());
    Sleep(50);
    EXPECT_EQ(Log(), ArmingLines()) << "armed once";
}

// The worker and several callers reach the arming together, load after load.
TEST_F(TimingDll, ArmsOnceWhenTheWorkerAndCallersRace) {
    ASSERT_NO_FATAL_FAILURE(LoadGame(true));
    SetGameplay(false);
    constexpr int kCycles = 6;
    constexpr int kCallers = 6;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        std::atomic<TraceFn> published{nullptr};
        std::atomic<bool> stop{false};
        std::atomic<int> calls{0};
        std::vector<std::thread> callers;
        for (int i = 0; i < kCallers; ++i) {
            callers.emplace_back([&] {
                uint8_t state[16] = {};
                while (!stop) {
                    if (TraceFn fn = published.load()) {
                        fn(0, state);
                        ++calls;
                    }
                }
            });
        }
        size_t before = Log().size();
        HeldLoaderLock held = TakeLoaderLock();
        LoadLibraryCopy();
        published = trace;
        Sleep(20); // every caller is turned away while the lock is held
        GiveBackLoaderLock(held);
        ASSERT_TRUE(WaitFor([&] { return Log().size() >= before + 2 && calls > 1000; }));
        Sleep(20);
        stop = true;
        for (std::thread& caller : callers) {
            caller.join();
        }
        std::vector<std::string> lines = Log();
        ASSERT_EQ(std::vector<std::string>(lines.begin() + before, lines.end()), ArmingLines())
            << "cycle " << cycle;
        ASSERT_NO_FATAL_FAILURE(Unload());
    }
}

// The VR core keeps calling while the library is loaded and unloaded at 60 FPS,
// and the game's own threads keep running the limiter site.
SRWLOCK gLibraryLock = SRWLOCK_INIT;
std::atomic<TraceFn> gTrace{nullptr};
std::atomic<bool> gStopCallers{false};
const uint8_t* gGameCode = nullptr;

DWORD WINAPI CallTraceXInputState(void* index) {
    uint8_t state[16] = {};
    auto userIndex = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(index) % 2);
    while (!gStopCallers) {
        AcquireSRWLockShared(&gLibraryLock);
        if (TraceFn fn = gTrace.load()) {
            fn(userIndex, state);
        }
        ReleaseSRWLockShared(&gLibraryLock);
    }
    return 0;
}

DWORD WINAPI RunGameCode(void*) {
    while (!gStopCallers) {
        CallGameCode(0, gGameCode); // the game clears frame flag 1 unless patched out
    }
    return 0;
}

TEST_F(TimingDll, LoadUnloadCyclesAtSixtyWithCallersRunning) {
    ASSERT_NO_FATAL_FAILURE(LoadGame(false));
    SetGameplay(true);
    SetCameraType(0);
    gGameCode = ImageAt(game, row().signatureRva);
    std::vector<HANDLE> threads;
    for (uintptr_t i = 0; i < 4; ++i) {
        threads.push_back(CreateThread(nullptr, 0, &CallTraceXInputState,
                                       reinterpret_cast<void*>(i), 0, nullptr));
    }
    for (int i = 0; i < 2; ++i) {
        threads.push_back(CreateThread(nullptr, 0, &RunGameCode, nullptr, 0, nullptr));
    }
    constexpr int kCycles = 8;
    for (int cycle = 0; cycle < kCycles && !HasFatalFailure(); ++cycle) {
        size_t before = Log().size();
        AcquireSRWLockExclusive(&gLibraryLock);
        LoadLibraryCopy();
        gTrace = trace;
        ReleaseSRWLockExclusive(&gLibraryLock);
        EXPECT_TRUE(WaitFor([this] { return AtSixty(); })) << "cycle " << cycle;
        Sleep(cycle * 7 % 40);

        AcquireSRWLockExclusive(&gLibraryLock);
        gTrace = nullptr;
        Unload();
        bool restored = GameRestored();
        ReleaseSRWLockExclusive(&gLibraryLock);
        EXPECT_TRUE(restored) << "cycle " << cycle;
        std::vector<std::string> lines = Log();
        std::vector<std::string> expected = ArmingLines();
        expected.push_back(kEnabledLine);
        EXPECT_EQ(std::vector<std::string>(lines.begin() + before, lines.end()), expected)
            << "cycle " << cycle;
    }
    gStopCallers = true;
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    EXPECT_TRUE(GameRestored());
}

} // namespace
