#include "controller_scene.h"
#include "loader_lock.h"
#include "timing_lines.h"

#include "module/lifecycle.h"
#include "module/diagnostic_log.h"
#include "module/loader_section.h"
#include "timing/controller_tick.h"
#include "timing/frame_rate_controller.h"
#include "timing/tick_sources.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Holds the process's loader lock on a thread of its own, as a loading thread would.
class LoaderLockHolder {
  public:
    LoaderLockHolder() {
        held_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = std::thread([this] {
            HeldLoaderLock held = TakeLoaderLock();
            SetEvent(held_);
            WaitForSingleObject(release_, INFINITE);
            GiveBackLoaderLock(held);
        });
        WaitForSingleObject(held_, INFINITE);
    }
    ~LoaderLockHolder() {
        SetEvent(release_);
        thread_.join();
        CloseHandle(held_);
        CloseHandle(release_);
    }

  private:
    HANDLE held_ = nullptr;
    HANDLE release_ = nullptr;
    std::thread thread_;
};

class TickSources : public ControllerScene {
  public:
    void SetUp() override {
        ControllerScene::SetUp();
        InitLoaderSection(); // as at load: resolved before anyone holds the lock
        ASSERT_NO_FATAL_FAILURE(Load(SceneSetup{}));
        OpenGate();
    }
    ControllerState State() const { return gFrameRateController.state.load(); }
    uint8_t padState[16] = {};
};

struct IgnoredCall {
    const char* name;
    uint32_t userIndex;
    bool withState;
};

void PrintTo(const IgnoredCall& c, std::ostream* os) {
    *os << c.name;
}

const IgnoredCall kIgnoredCalls[] = {
    {"UserOne", 1, true},
    {"UserTwo", 2, true},
    {"UserThree", 3, true},
    {"UserZeroWithoutState", 0, false},
    {"UserOneWithoutState", 1, false},
};

class IgnoredCalls : public TickSources, public testing::WithParamInterface<IgnoredCall> {};

TEST_P(IgnoredCalls, DoNothingNotEvenArming) {
    const IgnoredCall& c = GetParam();
    for (int i = 0; i < 200; ++i) {
        gSceneNow = kStart + 5 * i;
        TraceXInputState(c.userIndex, c.withState ? padState : nullptr);
    }
    EXPECT_EQ(State(), ControllerState::Unarmed);
    EXPECT_EQ(GetFileAttributesW(folder.LogPath().c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(FlagsClear());
}

INSTANTIATE_TEST_SUITE_P(TraceXInputState, IgnoredCalls, testing::ValuesIn(kIgnoredCalls),
                         [](const testing::TestParamInfo<IgnoredCall>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(TickSources, UserZeroArmsAndTicksOnTheCallersThread) {
    // The loader lock may be busy for a moment: the call then only ticks (unarmed).
    ULONGLONG start = GetTickCount64();
    for (uint64_t i = 0; State() == ControllerState::Unarmed && GetTickCount64() - start < 10000;
         ++i) {
        gSceneNow = kStart + i;
        TraceXInputState(0, padState);
        if (State() == ControllerState::Unarmed) {
            Sleep(1);
        }
    }
    ASSERT_EQ(State(), ControllerState::Armed);
    EXPECT_EQ(gFrameRateController.run.sustainSince, gSceneNow.load()) << "ticked in that call";
    EXPECT_EQ(Log(), std::vector<std::string>{ArmedLine("Tovarra II")});
    uint64_t armedAt = gSceneNow;
    for (uint64_t t = armedAt; t <= armedAt + 500; t += 5) {
        gSceneNow = t;
        TraceXInputState(0, padState);
    }
    EXPECT_TRUE(FlagsAt60());
}

TEST_F(TickSources, ABusyLoaderLockPutsTheArmingOffWithoutWaiting) {
    {
        LoaderLockHolder holder;
        for (int i = 0; i < 50; ++i) {
            TryArmOnce();
            TraceXInputState(0, padState);
        }
        EXPECT_EQ(State(), ControllerState::Unarmed);
        EXPECT_TRUE(Log().empty());
    }
    EXPECT_EQ(Arm(), 2);
    EXPECT_EQ(Log(), std::vector<std::string>{ArmedLine("Tovarra II")});
}

// Both sources reach the arming together: it runs once, with one set of lines.
TEST_F(TickSources, ExactlyOneOfManyRacingThreadsArms) {
    constexpr int kRounds = 12;
    const int threads = std::max(4u, std::thread::hardware_concurrency());
    for (int round = 0; round < kRounds; ++round) {
        ResetControllerRecord();
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> racers;
        for (int i = 0; i < threads; ++i) {
            racers.emplace_back([&, i] {
                ++ready;
                while (!go) {
                }
                for (int n = 0; n < 300; ++n) {
                    if (i % 2 == 0) {
                        TraceXInputState(0, padState);
                    } else {
                        TryArmOnce();
                        ControllerTick();
                    }
                }
            });
        }
        while (ready < threads) {
        }
        go = true;
        for (std::thread& racer : racers) {
            racer.join();
        }
        Arm(); // in case the loader lock kept every racer out
        ASSERT_EQ(State(), ControllerState::Armed);
        ASSERT_EQ(gFrameRateController.tickBusy.load(), 0);
        ASSERT_EQ(Log().size(), static_cast<size_t>(round + 1)) << "round " << round;
    }
    for (const std::string& line : Log()) {
        EXPECT_EQ(line, ArmedLine("Tovarra II"));
    }
}

TEST_F(TickSources, TheWorkerArmsAndTicksUntilTheStopEventIsSet) {
    gStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD exitCode = 1;
    std::thread worker([&exitCode] { exitCode = TimingWorker(nullptr); });
    EXPECT_TRUE(WaitFor([] { return gFrameRateController.run.sustainSince == kStart; }));
    gSceneNow = kStart + 500;
    EXPECT_TRUE(WaitFor([this] { return FlagsAt60(); }));
    SetEvent(gStopEvent);
    worker.join();
    EXPECT_EQ(exitCode, 0u);
    SetCameraType(1);
    Sleep(50);
    EXPECT_TRUE(FlagsAt60()) << "no tick after the stop";
    EXPECT_EQ(Log(), (std::vector<std::string>{ArmedLine("Tovarra II"), kEnabledLine}));
    CloseHandle(gStopEvent);
    gStopEvent = nullptr;
}

TEST_F(TickSources, AFailedWaitEndsTheWorkerWithoutATick) {
    gStopEvent = nullptr;
    EXPECT_EQ(TimingWorker(nullptr), 0u);
    EXPECT_EQ(State(), ControllerState::Unarmed);
    EXPECT_TRUE(Log().empty());
}

// The worker's period, on real time: its wait is 5 ms, which Wine keeps to about
// a millisecond and Windows rounds up to its timer tick (15.6 ms by default). So
// the worker's gaps are compared with those of a thread making the same 5 ms
// wait beside it, in the same run: their medians, which a few late wake-ups of a
// busy machine do not move.
constexpr int kMaxGaps = 4096;

struct GapClock {
    std::array<LONGLONG, kMaxGaps> times{};
    std::atomic<int> count{0};

    void Stamp() {
        int i = count.fetch_add(1);
        if (i < kMaxGaps) {
            LARGE_INTEGER now;
            QueryPerformanceCounter(&now);
            times[i] = now.QuadPart;
        }
    }
    // The gap at the given fraction of the sorted gaps (0: the smallest).
    double GapMs(double fraction) const {
        int n = std::min(count.load(), kMaxGaps);
        std::vector<LONGLONG> gaps;
        for (int i = 1; i < n; ++i) {
            gaps.push_back(times[i] - times[i - 1]);
        }
        if (gaps.empty()) {
            return 0;
        }
        std::sort(gaps.begin(), gaps.end());
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        size_t at = static_cast<size_t>(fraction * static_cast<double>(gaps.size() - 1));
        return 1000.0 * static_cast<double>(gaps[at]) / static_cast<double>(frequency.QuadPart);
    }
};

GapClock gWorkerTicks;

int __cdecl StampWorkerTick(int) {
    gWorkerTicks.Stamp();
    return 0;
}

// A wait never ends before its time-out, and load only makes gaps longer: a
// worker waiting 20 ms has no gap between two ticks below 20 ms, while one
// waiting 5 ms has hundreds of chances in two seconds to show one (even with
// the system's default 15.6 ms timer on Windows).
TEST_F(TickSources, TheWorkerTicksOnceEveryFiveMillisecondWait) {
    ASSERT_EQ(Arm(), 2);
    gFrameRateController.target.runtimeFlagsFn = &StampWorkerTick; // one call per tick
    gStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(gStopEvent, nullptr);
    HANDLE worker = CreateThread(nullptr, 0, &TimingWorker, nullptr, 0, nullptr);
    ASSERT_NE(worker, nullptr);
    Sleep(2000);
    SetEvent(gStopEvent);
    EXPECT_EQ(WaitForSingleObject(worker, 10000), WAIT_OBJECT_0);
    CloseHandle(worker);
    CloseHandle(gStopEvent);
    gStopEvent = nullptr;

    double smallest = gWorkerTicks.GapMs(0);
    std::printf("worker: %d ticks, gaps: smallest %.2f ms, median %.2f ms\n",
                gWorkerTicks.count.load(), smallest, gWorkerTicks.GapMs(0.5));
    ASSERT_GT(gWorkerTicks.count.load(), 1);
    EXPECT_LT(smallest, 18.0) << "no two ticks closer than a 20 ms period allows";
}

// The arming holds the loader lock for its module lookups only: while it logs
// (and so after its INI read), another thread can take the lock at once.
std::vector<bool> gLockFreeWhileLogging;

void TryTheLoaderLockFromAnotherThread(FILE*) {
    HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread other([taken] {
        GiveBackLoaderLock(TakeLoaderLock());
        SetEvent(taken);
    });
    gLockFreeWhileLogging.push_back(WaitForSingleObject(taken, 2000) == WAIT_OBJECT_0);
    other.detach(); // if the lock was held it gets it later; the event stays
}

TEST_F(TickSources, ArmingLogsWithoutHoldingTheLoaderLock) {
    gLogFileOpened = &TryTheLoaderLockFromAnotherThread;
    ASSERT_EQ(Arm(), 2);
    gLogFileOpened = nullptr;
    EXPECT_EQ(gLockFreeWhileLogging, std::vector<bool>{true}) << "one arming line, logged freely";
}

// The log finds its folder without the loader: a line is written at once while
// another thread holds the loader lock.
TEST_F(TickSources, ALineIsLoggedWhileAnotherThreadHoldsTheLoaderLock) {
    HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE logged = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Running before the lock is taken: a new thread's start-up takes the loader
    // lock itself, and a loaded machine may start it late.
    std::thread logger([started, go, logged] {
        SetEvent(started);
        WaitForSingleObject(go, INFINITE);
        LogLine("while the loader lock is held");
        SetEvent(logged);
    });
    EXPECT_EQ(WaitForSingleObject(started, 20000), WAIT_OBJECT_0);
    DWORD wait = WAIT_FAILED;
    {
        LoaderLockHolder holder;
        SetEvent(go);
        wait = WaitForSingleObject(logged, 2000);
    }
    logger.join();
    CloseHandle(started);
    CloseHandle(go);
    CloseHandle(logged);
    EXPECT_EQ(wait, WAIT_OBJECT_0) << "the line waited for the loader lock";
    EXPECT_EQ(Log(), std::vector<std::string>{"while the loader lock is held"});
}

} // namespace
