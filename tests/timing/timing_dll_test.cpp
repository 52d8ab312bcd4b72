#include "game_threads.h"
#include "loaded_game.h"
#include "loader_lock.h"
#include "scenario.h"
#include "synthetic_titles.h"
#include "timing_lines.h"
#include "trace_callers.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <immintrin.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

// The real DLL, loaded from a scenario folder beside the synthetic game and VR
// core, with its own worker thread ticking on real time.

namespace {

using TraceFn = TraceCallers::TraceFn;

class TimingDll : public testing::Test {
  public:
    void SetUp() override { ASSERT_TRUE(CopyLibraryInto(folder.path)); }
    void TearDown() override {
        if (library != nullptr) {
            FreeLibrary(library);
        }
    }

    // "Tovarra II" and its VR core, with the native camera.
    void LoadGame(bool withExport) {
        exportMode = withExport;
        ASSERT_TRUE(game.Load(folder.path, withExport));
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

    std::vector<std::string> Log() const { return ReadLogLines(folder.LogPath()); }
    std::vector<std::string> ArmingLines() const {
        std::vector<std::string> lines{ArmedLine("Tovarra II")};
        if (exportMode) {
            lines.push_back(kBridgeLine);
        }
        return lines;
    }

    ScenarioFolder folder;
    LoadedGame game;
    HMODULE library = nullptr;
    TraceFn trace = nullptr;
    bool exportMode = false;
    uint8_t padState[16] = {};
};

class BothModes : public TimingDll, public testing::WithParamInterface<bool> {};

TEST_P(BothModes, SixtyAfterSustainedGameplayThirtyForACutsceneAndAQuietUnload) {
    ASSERT_NO_FATAL_FAILURE(LoadGame(GetParam()));
    game.SetGameplay(true);
    game.SetCameraType(0);
    ASSERT_NO_FATAL_FAILURE(LoadLibraryCopy());
    ASSERT_TRUE(WaitFor([this] { return game.AtSixty(); }));
    std::vector<std::string> expected = ArmingLines();
    expected.push_back(kEnabledLine);
    ASSERT_TRUE(WaitFor([&] { return Log() == expected; })) << "log: " << Log().size();

    game.SetCameraType(1); // a cutscene
    ASSERT_TRUE(WaitFor([this] { return game.FrameFlags() == std::vector<uint8_t>{0, 0, 0}; }));
    expected.push_back(kFlatscreenDisabledLine);
    ASSERT_TRUE(WaitFor([&] { return Log() == expected; }));
    EXPECT_TRUE(game.SiteIsNops()) << "kept across the hand-off";

    game.SetCameraType(0);
    ASSERT_TRUE(WaitFor([this] { return game.AtSixty(); }));
    expected.push_back(kEnabledLine);
    ASSERT_TRUE(WaitFor([&] { return Log() == expected; }));

    ASSERT_NO_FATAL_FAILURE(Unload());
    EXPECT_TRUE(game.GameRestored());
    Sleep(100);
    EXPECT_TRUE(game.GameRestored()) << "nothing ticks after the unload";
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
    game.SetGameplay(false);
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
TEST_F(TimingDll, LoadUnloadCyclesAtSixtyWithCallersRunning) {
    ASSERT_NO_FATAL_FAILURE(LoadGame(false));
    game.SetGameplay(true);
    TraceCallers callers;
    callers.Start(4);
    GameThreads gameThreads(game.game, game.Row().exeSizeOfImage,
                            game.GameAt(game.Row().signatureRva));
    gameThreads.Start(2); // edi 0: the game clears frame flag 1 unless patched out
    constexpr int kCycles = 8;
    for (int cycle = 0; cycle < kCycles && !HasFatalFailure(); ++cycle) {
        size_t before = Log().size();
        callers.Exclusive([&] {
            LoadLibraryCopy();
            callers.Publish(library);
        });
        EXPECT_TRUE(WaitFor([this] { return game.AtSixty(); })) << "cycle " << cycle;
        Sleep(cycle * 7 % 40);

        bool restored = false;
        callers.Exclusive([&] {
            callers.Publish(nullptr);
            Unload();
            restored = game.GameRestored();
        });
        EXPECT_TRUE(restored) << "cycle " << cycle;
        std::vector<std::string> lines = Log();
        std::vector<std::string> expected = ArmingLines();
        expected.push_back(kEnabledLine);
        EXPECT_EQ(std::vector<std::string>(lines.begin() + before, lines.end()), expected)
            << "cycle " << cycle;
    }
    callers.Stop();
    gameThreads.Stop();
    EXPECT_TRUE(game.GameRestored());
    EXPECT_EQ(gameThreads.Faults(), 0);
}

// After an unload only the limiter site's stub, outside the module, is left
// among the process's exception handlers: an exception the game raises then
// reaches the game's own handler (a handler left in the module would be called
// in unmapped code).
constexpr DWORD kGameException = 0xE0474D45;
std::atomic<int> gGameExceptionsHandled{0};

LONG CALLBACK HandleGameException(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode != kGameException) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    ++gGameExceptionsHandled;
    return EXCEPTION_CONTINUE_EXECUTION;
}

TEST_F(TimingDll, AfterTheUnloadTheGamesExceptionsReachTheGamesOwnHandler) {
    ASSERT_NO_FATAL_FAILURE(LoadGame(false));
    game.SetGameplay(true);
    ASSERT_NO_FATAL_FAILURE(LoadLibraryCopy());
    ASSERT_TRUE(WaitFor([this] { return game.AtSixty(); }));
    PVOID handler = AddVectoredExceptionHandler(0, &HandleGameException); // after the library's
    ASSERT_NE(handler, nullptr);
    ASSERT_NO_FATAL_FAILURE(Unload());
    ASSERT_EQ(GetModuleHandleW(L"TovarraVRHands.dll"), nullptr) << "the module stayed loaded";
    gGameExceptionsHandled = 0;
    RaiseException(kGameException, 0, 0, nullptr);
    RemoveVectoredExceptionHandler(handler);
    EXPECT_EQ(gGameExceptionsHandled.load(), 1);
    EXPECT_TRUE(game.GameRestored());
}

// The threads library linked into the DLL would register a handler of its own,
// first in the list and in the module's code, which an unload could unmap
// under a game thread's call: the DLL's link keeps it out. That handler
// swallows the exception that names a thread for a debugger; with the DLL
// loaded, such an exception still reaches a handler that was first before the
// load (this program's own threads library has one behind it).
std::atomic<int> gThreadNamesSeen{0};

LONG CALLBACK SeeThreadNames(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode == 0x406D1388) {
        ++gThreadNamesSeen;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

TEST_F(TimingDll, NoHandlerOfTheModuleIsRegistered) {
    ASSERT_NO_FATAL_FAILURE(LoadGame(false));
    PVOID handler = AddVectoredExceptionHandler(1, &SeeThreadNames);
    ASSERT_NE(handler, nullptr);
    ASSERT_NO_FATAL_FAILURE(LoadLibraryCopy());
    gThreadNamesSeen = 0;
    const char* name = "game thread";
    ULONG_PTR info[4] = {0x1000, reinterpret_cast<ULONG_PTR>(name), static_cast<ULONG_PTR>(-1), 0};
    RaiseException(0x406D1388, 0, 4, info);
    RemoveVectoredExceptionHandler(handler);
    ASSERT_NO_FATAL_FAILURE(Unload());
    EXPECT_EQ(gThreadNamesSeen.load(), 1) << "a handler in the module's image took it first";
}

// Where the first load put the site hold's stub's data (its code is the page
// before), as the section named after the process records it; null when there
// is none.
const void* StubOfThisProcess() {
    wchar_t name[64];
    std::swprintf(name, std::size(name), L"Local\\TovarraVRHands.SiteHold.%lu",
                  GetCurrentProcessId());
    HANDLE section = OpenFileMappingW(FILE_MAP_READ, FALSE, name);
    if (section == nullptr) {
        return nullptr;
    }
    const void* stub = nullptr;
    if (auto* contents = static_cast<const uint64_t*>(
            MapViewOfFile(section, FILE_MAP_READ, 0, 0, 2 * sizeof(uint64_t)))) {
        stub = reinterpret_cast<const void*>(contents[1]);
        UnmapViewOfFile(contents);
    }
    CloseHandle(section);
    return stub;
}

// Each load finds the stub of the first: loads and unloads add no handler and
// no page. The stub stays after the unload, still registered and readable.
TEST_F(TimingDll, LaterLoadsFindTheStubOfTheFirst) {
    ASSERT_NO_FATAL_FAILURE(LoadGame(false));
    game.SetGameplay(true);
    std::vector<const void*> stubs;
    for (int cycle = 0; cycle < 3 && !HasFatalFailure(); ++cycle) {
        ASSERT_NO_FATAL_FAILURE(LoadLibraryCopy());
        ASSERT_TRUE(WaitFor([this] { return game.AtSixty(); }));
        ASSERT_NO_FATAL_FAILURE(Unload());
        stubs.push_back(StubOfThisProcess());
        MEMORY_BASIC_INFORMATION info = {};
        auto code = static_cast<const uint8_t*>(stubs.back()) - 0x1000;
        ASSERT_NE(VirtualQuery(code, &info, sizeof info), 0u);
        EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_EXECUTE_READ)) << "cycle " << cycle;
        EXPECT_TRUE(game.GameRestored());
    }
    ASSERT_EQ(stubs.size(), 3u);
    EXPECT_NE(stubs[0], nullptr);
    EXPECT_EQ(stubs[1], stubs[0]);
    EXPECT_EQ(stubs[2], stubs[0]);
}

// Any program under the same login can open the section and change what it
// names at any moment: a later load that checked the first load's block and
// then read the pointer again would use whatever it read the second time. Here
// the pointer is swapped back and forth between the real block and foreign
// code (a NOP slide into a counter) while later loads arm: each either finds
// the real stub or fails closed, and the foreign code is never called.
TEST_F(TimingDll, ASectionChangedWhileALaterLoadLooksIsNeverTakenForTheStub) {
    ASSERT_NO_FATAL_FAILURE(LoadGame(false));
    game.SetGameplay(true);
    ASSERT_NO_FATAL_FAILURE(LoadLibraryCopy());
    ASSERT_TRUE(WaitFor([this] { return game.AtSixty(); }));
    ASSERT_NO_FATAL_FAILURE(Unload());
    auto real = reinterpret_cast<uint64_t>(StubOfThisProcess());
    ASSERT_NE(real, 0u);

    constexpr size_t kPage = 0x1000;
    auto* foreign = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, 3 * kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(foreign, nullptr);
    std::memset(foreign, 0x90, kPage);
    const size_t at = kPage - 16;
    auto* calls = reinterpret_cast<std::atomic<uint64_t>*>(foreign + kPage + 0x800);
    int32_t displacement = static_cast<int32_t>(kPage + 0x800 - (at + 8));
    uint8_t code[] = {0xF0, 0x48, 0xFF, 0x05, 0, 0, 0, 0, 0x31, 0xC0, 0xC3};
    std::memcpy(code + 4, &displacement, sizeof displacement);
    std::memcpy(foreign + at, code, sizeof code);
    DWORD previous = 0;
    ASSERT_TRUE(VirtualProtect(foreign, kPage, PAGE_EXECUTE_READ, &previous));

    wchar_t name[64];
    std::swprintf(name, std::size(name), L"Local\\TovarraVRHands.SiteHold.%lu",
                  GetCurrentProcessId());
    HANDLE section = OpenFileMappingW(FILE_MAP_WRITE, FALSE, name);
    ASSERT_NE(section, nullptr);
    auto* contents =
        static_cast<uint64_t*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 2 * sizeof(uint64_t)));
    ASSERT_NE(contents, nullptr);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        auto* pointer = reinterpret_cast<volatile uint64_t*>(&contents[1]);
        // Each value stands a moment: a store overwritten at once is seldom seen.
        auto stand = [] {
            for (int i = 0; i < 50; ++i) {
                _mm_pause();
            }
        };
        while (!stop.load(std::memory_order_relaxed)) {
            *pointer = reinterpret_cast<uint64_t>(foreign + kPage);
            stand();
            *pointer = real;
            stand();
        }
    });
    int armed = 0;
    int refused = 0;
    for (int cycle = 0; cycle < 20 && !HasFatalFailure(); ++cycle) {
        size_t linesBefore = Log().size();
        ASSERT_NO_FATAL_FAILURE(LoadLibraryCopy());
        ASSERT_TRUE(WaitFor(
            [&] {
                std::vector<std::string> log = Log();
                return game.AtSixty() ||
                       (log.size() > linesBefore && log.back() == kProtectionFailedLine);
            },
            5000))
            << "cycle " << cycle << ": neither armed nor failed closed; the foreign code ran "
            << calls->load() << " times";
        (game.AtSixty() ? armed : refused) += 1;
        ASSERT_NO_FATAL_FAILURE(Unload());
        EXPECT_TRUE(game.GameRestored()) << "cycle " << cycle;
    }
    stop = true;
    swapper.join();
    contents[1] = real;
    UnmapViewOfFile(contents);
    CloseHandle(section);
    std::printf("%d loads armed with the real stub, %d failed closed\n", armed, refused);
    EXPECT_EQ(calls->load(), 0u) << "the foreign code was called";
}

// The VR core unloads the library from inside its runtime-flags export, which
// the worker calls on every tick: the unload then runs on the worker's own
// thread. It restores the game and lets the module go; it must not wait for the
// worker to leave the module (it would wait for itself).
HMODULE gLibraryToUnload = nullptr;
std::atomic<bool> gUnloadFromTheExport{false};
std::atomic<DWORD> gUnloadingThread{0};

int __cdecl RuntimeFlagsThatUnload(int) {
    if (gUnloadFromTheExport.exchange(false)) {
        gUnloadingThread = GetCurrentThreadId();
        FreeLibraryAndExitThread(gLibraryToUnload, 7);
    }
    return 1; // gameplay
}

TEST_F(TimingDll, AnUnloadOnTheWorkersOwnThreadRestoresTheGameAndLetsTheModuleGo) {
    ASSERT_NO_FATAL_FAILURE(LoadGame(true));
    auto exportCode = reinterpret_cast<uint8_t*>(
        reinterpret_cast<void*>(GetProcAddress(game.core, "TovarraVR_GetRuntimeFlags")));
    ASSERT_NE(exportCode, nullptr);
    uint8_t jump[14] = {0xFF, 0x25, 0, 0, 0, 0};
    auto target = reinterpret_cast<uint64_t>(&RuntimeFlagsThatUnload);
    std::memcpy(jump + 6, &target, sizeof target);
    DWORD previous = 0;
    ASSERT_TRUE(VirtualProtect(exportCode, sizeof jump, PAGE_EXECUTE_READWRITE, &previous));
    std::memcpy(exportCode, jump, sizeof jump);
    FlushInstructionCache(GetCurrentProcess(), exportCode, sizeof jump);
    ASSERT_NO_FATAL_FAILURE(LoadLibraryCopy());
    ASSERT_TRUE(WaitFor([this] { return game.AtSixty(); }));

    gLibraryToUnload = library;
    library = nullptr; // the worker's unload is the only one
    trace = nullptr;
    gUnloadFromTheExport = true;
    ASSERT_TRUE(WaitFor([] { return gUnloadingThread.load() != 0; }));
    EXPECT_NE(gUnloadingThread.load(), GetCurrentThreadId());
    HANDLE worker =
        OpenThread(SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, FALSE, gUnloadingThread);
    ASSERT_NE(worker, nullptr);
    // Nothing here may take the loader lock before the worker has ended: an
    // unload stuck on its own thread holds it for good.
    if (WaitForSingleObject(worker, 20000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the unload on the worker's thread did not end";
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 1); // the process could not exit either
    }
    DWORD code = 0;
    GetExitCodeThread(worker, &code);
    CloseHandle(worker);
    EXPECT_EQ(code, 7u) << "the thread ended as the export asked";
    EXPECT_EQ(GetModuleHandleW(L"TovarraVRHands.dll"), nullptr) << "the module stayed loaded";
    EXPECT_TRUE(game.GameRestored());
    std::vector<std::string> expected = ArmingLines();
    expected.push_back(kEnabledLine);
    EXPECT_EQ(Log(), expected) << "nothing logged at the unload";
}

} // namespace
