#include "controller_scene.h"
#include "game_code.h"
#include "timing_lines.h"

#include "timing/frame_rate_controller.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

// Game threads run the signature and the limiter instruction without pause
// while the controller switches 60 FPS on and off thousands of times: through
// cutscenes (the NOPs stay) and through area hand-offs (the game's bytes go
// back, and the NOPs come again on the next enabling).

namespace {

std::atomic<bool> gStop{false};
const uint8_t* gGameCode = nullptr;
uintptr_t gGameBegin = 0;
uintptr_t gGameEnd = 0;
std::atomic<int> gFaults{0};
std::atomic<uint64_t> gRuns[16];

DWORD WINAPI EndFaultedThread(void*) {
    ExitThread(99);
}

// A fault inside the game image would be a game thread resuming in the middle
// of an instruction: count it and end that thread only.
LONG CALLBACK CatchGameFault(EXCEPTION_POINTERS* info) {
    auto address = reinterpret_cast<uintptr_t>(info->ExceptionRecord->ExceptionAddress);
    if (address < gGameBegin || address >= gGameEnd) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    ++gFaults;
    info->ContextRecord->Rsp = (info->ContextRecord->Rsp & ~0xFull) - 8;
    info->ContextRecord->Rip = reinterpret_cast<DWORD64>(&EndFaultedThread);
    return EXCEPTION_CONTINUE_EXECUTION;
}

// edi 0: unless patched out, the game clears frame flag 1 again and again.
DWORD WINAPI RunGame(void* index) {
    auto i = reinterpret_cast<uintptr_t>(index);
    while (!gStop) {
        CallGameCode(0, gGameCode);
        ++gRuns[i];
    }
    return 0;
}

// Until the game threads have run the site `runs` more times each.
bool GameRanAgain(unsigned threads, uint64_t runs) {
    std::vector<uint64_t> from(threads);
    for (unsigned i = 0; i < threads; ++i) {
        from[i] = gRuns[i];
    }
    ULONGLONG start = GetTickCount64();
    for (unsigned i = 0; i < threads; ++i) {
        while (gRuns[i] < from[i] + runs) {
            if (gFaults != 0 || GetTickCount64() - start > 10000) {
                return false;
            }
            SwitchToThread();
        }
    }
    return true;
}

struct Switches {
    int toggles = 0;
    int rewrites = 0;
    size_t lines = 0;
};

class LimiterToggles : public ControllerScene {
  public:
    // On with the patch, `cutscenes` times off and on with the NOPs kept, then
    // off through an area hand-off, which restores the site; first person comes
    // back four seconds later in the new area.
    void Cycle(int cycle, int cutscenes, unsigned gameThreads, uint64_t& t, Switches& done);
};

void LimiterToggles::Cycle(int cycle, int cutscenes, unsigned gameThreads, uint64_t& t,
                           Switches& done) {
    SetArea(0xA000 + cycle);
    SetFirstPerson(true);
    OpenGate();
    Tick(t);
    Tick(t += 500); // on; hand-off ready
    ASSERT_TRUE(SiteIsNops());
    ASSERT_TRUE(GameRanAgain(gameThreads, 2));
    ASSERT_TRUE(FlagsAt60()) << "the game cleared frame flag 1 through the NOPs";
    ++done.toggles;
    ++done.rewrites;
    for (int k = 0; k < cutscenes; ++k) {
        SetCameraType(1 + k);
        Tick(t += 5); // off, NOPs kept
        ASSERT_TRUE(FlagsClear() && SiteIsNops());
        SetCameraType(0);
        Tick(t += 5);
        Tick(t += 500); // on again, nothing rewritten
        ASSERT_TRUE(FlagsAt60());
        done.toggles += 2;
    }
    SetTransition(1);
    Tick(t += 5); // the hand-off: off, site restored
    ASSERT_TRUE(SiteIsOriginal());
    ++done.toggles;
    ++done.rewrites;
    // The game's own instruction runs again: it clears the flag set here.
    *GameAt(row().frameFlag1Rva) = 1;
    ASSERT_TRUE(GameRanAgain(gameThreads, 2));
    ASSERT_EQ(*GameAt(row().frameFlag1Rva), 0) << "the restored instruction did not run";

    SetTransition(0);
    SetFirstPerson(false);
    SetArea(0xB000 + cycle);
    Tick(t += 5);
    Tick(t += 4000); // stable in the new area: first person given back
    ASSERT_EQ(Intent(), 1);
    done.lines += 3 + 2 * cutscenes;
    t += 1000;
}

TEST_F(LimiterToggles, GameThreadsRunTheSiteThroughThousandsOfSwitches) {
    ASSERT_NO_FATAL_FAILURE(Load(SceneSetup{}));
    ASSERT_EQ(Arm(), 2);
    NewLines();
    *CoreAt(row().firstPersonIntentRva) = 1;
    gGameCode = GameAt(row().signatureRva);
    gGameBegin = reinterpret_cast<uintptr_t>(game);
    gGameEnd = gGameBegin + row().exeSizeOfImage;
    PVOID handler = AddVectoredExceptionHandler(1, &CatchGameFault);

    const unsigned count = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u);
    std::vector<HANDLE> threads;
    for (uintptr_t i = 0; i < count; ++i) {
        threads.push_back(
            CreateThread(nullptr, 0, &RunGame, reinterpret_cast<void*>(i), 0, nullptr));
    }
    constexpr int kCycles = 150;
    Switches done;
    uint64_t t = kStart;
    for (int cycle = 0; cycle < kCycles && !HasFailure(); ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        Cycle(cycle, 4 + cycle % 5, count, t, done);
    }
    // Stopped in any case: the game image goes away at tear-down.
    gStop = true;
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    RemoveVectoredExceptionHandler(handler);
    ASSERT_FALSE(HasFailure());

    uint64_t runs = 0;
    for (unsigned i = 0; i < count; ++i) {
        runs += gRuns[i];
    }
    std::printf("%d switches of 60 FPS, %d rewrites of the site, %u game threads, %llu runs of "
                "the site\n",
                done.toggles, done.rewrites, count, static_cast<unsigned long long>(runs));
    EXPECT_GE(done.toggles, 2000);
    EXPECT_EQ(gFaults.load(), 0);
    EXPECT_EQ(gProtectCalls, 2 * done.rewrites);
    std::vector<std::string> log = NewLines();
    EXPECT_EQ(log.size(), done.lines);
    EXPECT_EQ(std::count(log.begin(), log.end(), kHandoffDetectedLine), kCycles);
}

} // namespace
