#include "game_threads.h"
#include "loaded_game.h"
#include "loader_lock.h"
#include "scenario.h"
#include "synthetic_titles.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

// The real DLL loaded and unloaded again and again while the game's threads
// call the limiter site itself (it is followed by a ret in the synthetic
// image), so that the unload's last write meets them at its breakpoint, beside
// what else lives in a game's process: threads raising exceptions of their
// own, a handler registered after arming that is slow, one that takes the
// loader lock (which the unload holds), one that steps over breakpoints, and a
// profiler that keeps a thread suspended inside the exception path across the
// unload. Each unload must leave the game's code restored and its threads
// running.

namespace {

constexpr unsigned kGameThreads = 4;
constexpr unsigned kRaisingThreads = 8;
constexpr DWORD kGameException = 0xE0474D46;

enum class Neighbour { RaisingThreads, SlowHandler, LoaderLockHandler, BreakpointSkipper, Profiler };

struct NeighbourCase {
    const char* name;
    Neighbour neighbour;
    int cycles;
};

void PrintTo(const NeighbourCase& c, std::ostream* os) {
    *os << c.name;
}

const NeighbourCase kNeighbourCases[] = {
    {"ThreadsRaisingExceptions", Neighbour::RaisingThreads, 25},
    {"ASlowHandlerAfterArming", Neighbour::SlowHandler, 15},
    {"AHandlerTakingTheLoaderLock", Neighbour::LoaderLockHandler, 15},
    {"AHandlerSteppingOverBreakpoints", Neighbour::BreakpointSkipper, 15},
    {"AThreadSuspendedInTheExceptionPath", Neighbour::Profiler, 25},
};

std::atomic<uint64_t> gNeighbourCalls{0};

// A crash reporter that writes its report before passing the exception on.
LONG CALLBACK SlowOnBreakpoints(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode == EXCEPTION_BREAKPOINT) {
        ++gNeighbourCalls;
        Sleep(50);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

LONG CALLBACK LoaderLockOnBreakpoints(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode == EXCEPTION_BREAKPOINT) {
        ++gNeighbourCalls;
        GiveBackLoaderLock(TakeLoaderLock());
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// Ignores stray debug breaks by stepping over them.
LONG CALLBACK StepOverBreakpoints(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode != EXCEPTION_BREAKPOINT) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    ++gNeighbourCalls;
    info->ContextRecord->Rip =
        reinterpret_cast<DWORD64>(info->ExceptionRecord->ExceptionAddress) + 1;
    return EXCEPTION_CONTINUE_EXECUTION;
}

LONG CALLBACK HandleGameException(EXCEPTION_POINTERS* info) {
    return info->ExceptionRecord->ExceptionCode == kGameException ? EXCEPTION_CONTINUE_EXECUTION
                                                                  : EXCEPTION_CONTINUE_SEARCH;
}

std::atomic<bool> gStopRaising{false};

DWORD WINAPI RaiseWithoutPause(void*) {
    while (!gStopRaising) {
        RaiseException(kGameException, 0, 0, nullptr);
    }
    return 0;
}

bool Inside(DWORD64 address, const void* base) {
    auto begin = reinterpret_cast<DWORD64>(base);
    auto* dos = static_cast<const IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(static_cast<const uint8_t*>(base) +
                                                           dos->e_lfanew);
    return address >= begin && address - begin < nt->OptionalHeader.SizeOfImage;
}

// A sampling profiler: looks at each game thread in turn and keeps one that
// is outside the game's code and this program's (it is in the exception path)
// suspended until told to let go.
struct Profiler {
    const GameThreads* threads = nullptr;
    HMODULE game = nullptr;
    std::atomic<bool> stop{false};
    std::vector<HANDLE> kept;
    HANDLE thread = nullptr;

    static DWORD WINAPI Run(void* self) {
        auto* p = static_cast<Profiler*>(self);
        HMODULE program = GetModuleHandleW(nullptr);
        while (!p->stop) {
            for (HANDLE game : p->threads->Handles()) {
                if (std::find(p->kept.begin(), p->kept.end(), game) != p->kept.end() ||
                    SuspendThread(game) == static_cast<DWORD>(-1)) {
                    continue;
                }
                CONTEXT context = {};
                context.ContextFlags = CONTEXT_CONTROL;
                if (GetThreadContext(game, &context) && !Inside(context.Rip, p->game) &&
                    !Inside(context.Rip, program)) {
                    p->kept.push_back(game);
                } else {
                    ResumeThread(game);
                }
            }
        }
        return 0;
    }
    void Start() {
        stop = false;
        thread = CreateThread(nullptr, 0, &Run, this, 0, nullptr);
    }
    size_t LetGo() {
        stop = true;
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        size_t count = kept.size();
        for (HANDLE game : kept) {
            ResumeThread(game);
        }
        kept.clear();
        return count;
    }
};

class UnloadBesideNeighbours : public testing::TestWithParam<NeighbourCase> {};

TEST_P(UnloadBesideNeighbours, EveryUnloadLeavesTheGameRestoredAndRunning) {
    const NeighbourCase& c = GetParam();
    ScenarioFolder folder;
    LoadedGame game;
    ASSERT_TRUE(CopyLibraryInto(folder.path));
    ASSERT_TRUE(game.Load(folder.path, false));
    game.SetGameplay(true);
    GiveBackLoaderLock(TakeLoaderLock()); // its entry points found before any unload
    GameThreads gameThreads(game.game, game.Row().exeSizeOfImage, game.GameAt(game.Row().patchRva));
    gameThreads.Start(kGameThreads);
    PVOID gameHandler = AddVectoredExceptionHandler(0, &HandleGameException);
    std::vector<HANDLE> raisers;
    gStopRaising = false;
    if (c.neighbour == Neighbour::RaisingThreads) {
        for (unsigned i = 0; i < kRaisingThreads; ++i) {
            raisers.push_back(CreateThread(nullptr, 0, &RaiseWithoutPause, nullptr, 0, nullptr));
        }
    }
    gNeighbourCalls = 0;
    Profiler profiler;
    profiler.threads = &gameThreads;
    profiler.game = game.game;
    size_t keptAcrossUnloads = 0;

    // No early return: the threads are stopped before the game image goes away.
    int cycle = 1;
    for (; cycle <= c.cycles && !HasFailure(); ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        HMODULE library = LoadFrom(folder.path, L"TovarraVRHands.dll");
        EXPECT_NE(library, nullptr);
        EXPECT_TRUE(WaitFor([&game] { return game.AtSixty(); }));
        PVOID neighbour = nullptr;
        switch (c.neighbour) {
        case Neighbour::SlowHandler:
            neighbour = AddVectoredExceptionHandler(1, &SlowOnBreakpoints);
            break;
        case Neighbour::LoaderLockHandler:
            neighbour = AddVectoredExceptionHandler(1, &LoaderLockOnBreakpoints);
            break;
        case Neighbour::BreakpointSkipper:
            neighbour = AddVectoredExceptionHandler(1, &StepOverBreakpoints);
            break;
        case Neighbour::Profiler:
            profiler.Start();
            break;
        case Neighbour::RaisingThreads:
            break;
        }
        Sleep(cycle % 7);
        EXPECT_TRUE(FreeLibrary(library));
        if (c.neighbour == Neighbour::Profiler) {
            Sleep(30);
            keptAcrossUnloads += profiler.LetGo();
        }
        EXPECT_TRUE(game.GameRestored());
        EXPECT_TRUE(gameThreads.RanAgain(100)) << "the game's threads went on";
        if (neighbour != nullptr) {
            RemoveVectoredExceptionHandler(neighbour);
        }
        EXPECT_EQ(gameThreads.Faults(), 0);
    }
    gStopRaising = true;
    for (HANDLE raiser : raisers) {
        WaitForSingleObject(raiser, INFINITE);
        CloseHandle(raiser);
    }
    gameThreads.Stop();
    RemoveVectoredExceptionHandler(gameHandler);
    std::printf("%d unloads; the neighbour saw %llu breakpoints; %zu threads kept suspended in "
                "the exception path across an unload\n",
                cycle - 1, static_cast<unsigned long long>(gNeighbourCalls.load()),
                keptAcrossUnloads);
    EXPECT_EQ(gameThreads.Faults(), 0);
}

INSTANTIATE_TEST_SUITE_P(Stress, UnloadBesideNeighbours, testing::ValuesIn(kNeighbourCases),
                         [](const testing::TestParamInfo<NeighbourCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
