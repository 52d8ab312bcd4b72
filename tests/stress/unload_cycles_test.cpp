#include "game_code.h"
#include "process_figures.h"
#include "scenario.h"
#include "synthetic_titles.h"
#include "timing_lines.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// The real DLL loaded and unloaded again and again in one process, on real
// time: its worker ticks, the VR core's threads call TraceXInputState without
// pause and the game's threads run the limiter site, and every load reaches
// 60 FPS before it is unloaded.

namespace {

using TraceFn = void (*)(uint32_t userIndex, void* state);

constexpr int kCycles = 200;
constexpr int kEarlyCycle = 10;

// The host never calls into a library it is unloading: the callers hold this
// shared around each call, the unload holds it exclusively.
SRWLOCK gLibraryLock = SRWLOCK_INIT;
std::atomic<TraceFn> gTrace{nullptr};
std::atomic<bool> gStop{false};
std::atomic<uint64_t> gTraceCalls{0};
const uint8_t* gGameCode = nullptr;

DWORD WINAPI CallTraceXInputState(void*) {
    uint8_t state[16] = {};
    while (!gStop) {
        AcquireSRWLockShared(&gLibraryLock);
        if (TraceFn fn = gTrace.load()) {
            fn(0, state);
            ++gTraceCalls;
        }
        ReleaseSRWLockShared(&gLibraryLock);
    }
    return 0;
}

DWORD WINAPI RunGameCode(void*) {
    while (!gStop) {
        CallGameCode(0, gGameCode);
    }
    return 0;
}

bool WaitFor(const std::function<bool()>& condition, ULONGLONG timeoutMs = 20000) {
    ULONGLONG start = GetTickCount64();
    while (!condition()) {
        if (GetTickCount64() - start > timeoutMs) {
            return false;
        }
        Sleep(2);
    }
    return true;
}

class UnloadCycles : public testing::Test {
  public:
    void SetUp() override {
        ASSERT_TRUE(CopyLibraryInto(folder.path));
        ASSERT_TRUE(WriteGameImage(folder.path, Title::TovarraII));
        ASSERT_TRUE(WriteVrCoreImage(folder.path, Title::TovarraII, false));
        game = LoadFrom(folder.path, L"Tovarra2.exe");
        ASSERT_NE(game, nullptr);
        core = LoadFrom(folder.path, L"XINPUT1_3.dll");
        ASSERT_NE(core, nullptr);
        ASSERT_EQ(GetModuleHandleW(L"XINPUT1_3.dll"), core);
        cameraObject = static_cast<uint8_t*>(
            VirtualAlloc(nullptr, 0x1000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        ASSERT_NE(cameraObject, nullptr);
        auto object = reinterpret_cast<uint64_t>(cameraObject);
        std::memcpy(ImageAt(game, row().cameraControlRva), &object, sizeof object);
        *ImageAt(core, row().gameplayFlagRva) = 1; // flatscreen gameplay, native camera
        gGameCode = ImageAt(game, row().signatureRva);
    }
    void TearDown() override {
        for (HMODULE module : {core, game}) {
            if (module != nullptr) {
                FreeLibrary(module);
            }
        }
        VirtualFree(cameraObject, 0, MEM_RELEASE);
    }

    const TitleRow& row() const { return RowOf(Title::TovarraII); }
    std::vector<uint8_t> FrameFlags() const {
        return {*ImageAt(game, row().frameFlag1Rva), *ImageAt(game, row().frameFlag2Rva),
                *ImageAt(game, row().frameFlag3Rva)};
    }
    bool SiteIs(const uint8_t* bytes) const {
        return std::memcmp(ImageAt(game, row().patchRva), bytes, 7) == 0;
    }
    bool AtSixty() const {
        static const uint8_t kNops[7] = {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
        return FrameFlags() == std::vector<uint8_t>{1, 1, 0} && SiteIs(kNops);
    }
    bool GameRestored() const {
        return FrameFlags() == std::vector<uint8_t>{0, 0, 0} &&
               SiteIs(row().unpatchedInstruction.data());
    }

    void Cycle(int cycle);

    ScenarioFolder folder;
    HMODULE game = nullptr;
    HMODULE core = nullptr;
    uint8_t* cameraObject = nullptr;
};

// One load at 60 FPS and its unload; the log must gain the two lines of a load.
void UnloadCycles::Cycle(int cycle) {
    const std::vector<std::string> cycleLines{ArmedLine("Tovarra II"), kEnabledLine};
    const size_t linesBefore = ReadLogLines(folder.LogPath()).size();
    AcquireSRWLockExclusive(&gLibraryLock);
    HMODULE library = LoadFrom(folder.path, L"TovarraVRHands.dll");
    if (library != nullptr) {
        gTrace = reinterpret_cast<TraceFn>(
            reinterpret_cast<void*>(GetProcAddress(library, "TraceXInputState")));
    }
    ReleaseSRWLockExclusive(&gLibraryLock);
    ASSERT_NE(library, nullptr) << GetLastError();
    ASSERT_NE(gTrace.load(), nullptr);

    ASSERT_TRUE(WaitFor([this] { return AtSixty(); }));
    Sleep(cycle % 7); // the unload meets the worker at different points of its wait

    AcquireSRWLockExclusive(&gLibraryLock);
    gTrace = nullptr;
    BOOL freed = FreeLibrary(library);
    const bool restored = GameRestored();
    const bool gone = GetModuleHandleW(L"TovarraVRHands.dll") == nullptr;
    ReleaseSRWLockExclusive(&gLibraryLock);
    ASSERT_TRUE(freed);
    ASSERT_TRUE(restored);
    ASSERT_TRUE(gone) << "the module stayed loaded";
    std::vector<std::string> lines = ReadLogLines(folder.LogPath());
    ASSERT_EQ(
        std::vector<std::string>(lines.begin() + static_cast<ptrdiff_t>(linesBefore), lines.end()),
        cycleLines);
}

TEST_F(UnloadCycles, TwoHundredLoadsAtSixtyLeaveTheGameAndTheProcessAsTheyWere) {
    std::vector<HANDLE> threads;
    for (int i = 0; i < 2; ++i) {
        threads.push_back(CreateThread(nullptr, 0, &CallTraceXInputState, nullptr, 0, nullptr));
        threads.push_back(CreateThread(nullptr, 0, &RunGameCode, nullptr, 0, nullptr));
    }
    ProcessFigures early;
    ProcessFigures late;
    for (int cycle = 1; cycle <= kCycles && !HasFailure(); ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        Cycle(cycle);
        if (cycle == kEarlyCycle || cycle == kCycles) {
            Sleep(100); // the last worker ends its thread
            (cycle == kEarlyCycle ? early : late) = MeasureProcess();
        }
    }
    // Stopped in any case: the game image goes away at tear-down.
    gStop = true;
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    ASSERT_FALSE(HasFailure());

    std::printf("cycle %d: %s\ncycle %d: %s\n%llu TraceXInputState calls\n", kEarlyCycle,
                Describe(early).c_str(), kCycles, Describe(late).c_str(),
                static_cast<unsigned long long>(gTraceCalls.load()));
    EXPECT_TRUE(GameRestored());
    EXPECT_GT(early.handlesOpen, 0u) << "no handle of this process found";
    // One kernel object or one page per cycle would add 190 in the time between.
    EXPECT_LE(late.handleCount, early.handleCount + 16);
    EXPECT_LE(late.handlesOpen, early.handlesOpen + 16);
    EXPECT_LE(late.threads, early.threads + 2);
    EXPECT_LE(late.privateUsage, early.privateUsage + 2 * 1024 * 1024);
    EXPECT_LE(late.committedPrivate, early.committedPrivate + 2 * 1024 * 1024);
    EXPECT_LE(late.workingSetSize, early.workingSetSize + 4 * 1024 * 1024);
}

// Loads and unloads alone, in quick succession, without a game to arm for.
TEST(QuickUnloads, GiveBackTheMemoryOfEachLoad) {
    ScenarioFolder folder;
    ASSERT_TRUE(CopyLibraryInto(folder.path));
    ProcessFigures early;
    for (int cycle = 1; cycle <= 60; ++cycle) {
        HMODULE library = LoadFrom(folder.path, L"TovarraVRHands.dll");
        ASSERT_NE(library, nullptr) << "cycle " << cycle;
        // The worker has started (an unload before that turns it away, and its
        // trampoline's pages must then stay), and meets the unload before or
        // after its first tick.
        Sleep(6 + cycle % 5);
        ASSERT_TRUE(FreeLibrary(library)) << "cycle " << cycle;
        if (cycle == kEarlyCycle) {
            Sleep(50);
            early = MeasureProcess();
        }
    }
    Sleep(50);
    ProcessFigures late = MeasureProcess();
    std::printf("cycle %d: %s\ncycle 60: %s\n", kEarlyCycle, Describe(early).c_str(),
                Describe(late).c_str());
    // The C++ runtime's emergency pool alone is some 70 KiB per load.
    EXPECT_LE(late.committedPrivate, early.committedPrivate + 512 * 1024);
    EXPECT_LE(late.handlesOpen, early.handlesOpen + 8);
    EXPECT_LE(late.threads, early.threads + 2);
}

} // namespace
