// Figures for the limiter rewrite: one switch of the site (the NOP written or
// the game's instruction written back, breakpoint first) with 0, 100 and 1,000
// other threads in the process, against the bare protection change and change
// back that every switch makes; the same with a game thread calling the site
// without pause, and the longest the thread is stopped per switch; and what the
// site hold's stub (which stays in the process for good) adds to an exception
// of the game's own, against the same exception before the stub existed.
#include "bench_figures.h"
#include "bench_row.h"
#include "game_code.h"
#include "scenario.h"
#include "synthetic_titles.h"

#include "module/lifecycle.h"
#include "module/module_paths.h"
#include "timing/frame_rate_controller.h"
#include "timing/limiter_patch.h"
#include "timing/site/site.h"
#include "timing/tick_sources.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <vector>

namespace {

// An even count matters here: SwitchOnce alternates between patching and restoring, so 2000 calls
// make 1000 of each and leave the site as they found it. Every row therefore starts from the
// unpatched site, and so does the exception timing at the end.
constexpr int kSwitches = 2000;
constexpr int kExceptionRounds = 9;
// Enough exceptions per sample that the two clock reads around them weigh next to nothing in the
// average.
constexpr int kExceptions = 20000;
constexpr DWORD kGameException = 0xE0474D45;

struct SwitchFigures {
    double median;
    double maximum;
};

// Each call of the step is timed on its own, because a total over all of them would hide the
// slowest one. The cost of reading the clock is in every sample, for the switch and for its
// reference alike. A step of 0.0000125 s is stored as 12.5.
template <typename Step> SwitchFigures Time(Step&& step) {
    std::vector<double> samples(kSwitches);
    for (double& sample : samples) {
        double start = NowSeconds();
        step();
        sample = (NowSeconds() - start) * 1e6; // microseconds
    }
    double maximum = *std::max_element(samples.begin(), samples.end());
    return {Median(samples), maximum};
}

// The reference step: the limiter instruction's page is made writable and given its former
// protection back, with no byte changed. patchSite has to point at the loaded game image, so this
// runs only after main has seen the controller armed.
void ProtectAndBack() {
    auto site = const_cast<uint8_t*>(gFrameRateController.limiter.patchSite);
    DWORD previous = 0;
    DWORD replaced = 0;
    VirtualProtect(site, kLimiterInstructionSize, PAGE_EXECUTE_READWRITE, &previous);
    // The old protection is of no interest here, but VirtualProtect fails when it is given no
    // place to store it.
    VirtualProtect(site, kLimiterInstructionSize, previous, &replaced);
}

// The benchmark's own record of which way the next switch goes; it is not read back from the
// limiter. Only the main thread uses it.
bool gPatched = false;
bool gSwitchFailed = false;

// One sample is either an apply or a restore, so the median and maximum cover both kinds. The
// direction flips even after a failure, and the failure flag is never cleared, so main can check
// it once after all rows without adding work to the timed step.
void SwitchOnce() {
    bool ok = gPatched ? RestoreLimiterPatch() : ApplyLimiterPatch();
    gSwitchFailed |= !ok;
    gPatched = !gPatched;
}

DWORD WINAPI WaitIdle(void* event) {
    WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
    return 0;
}

// Resuming makes RaiseException return to its caller, which keeps the timing loop going.
// Exceptions with another code are passed on untouched.
LONG CALLBACK HandleGameException(EXCEPTION_POINTERS* info) {
    return info->ExceptionRecord->ExceptionCode == kGameException ? EXCEPTION_CONTINUE_EXECUTION
                                                                  : EXCEPTION_CONTINUE_SEARCH;
}

// Gives the median over the rounds of each round's average: 20000 exceptions in 0.1 s make a
// sample of 5000 ns. HandleGameException must be registered during the call, or the first
// exception would go unhandled and end the process.
double NanosecondsPerException() {
    std::vector<double> samples(kExceptionRounds);
    for (double& sample : samples) {
        double start = NowSeconds();
        for (int i = 0; i < kExceptions; ++i) {
            // The zero flags leave the exception continuable; a noncontinuable one could not be
            // resumed by the handler.
            RaiseException(kGameException, 0, 0, nullptr);
        }
        sample = (NowSeconds() - start) * 1e9 / kExceptions;
    }
    return Median(samples);
}

// A game thread calling the site itself, with the longest gap between two of
// its calls since the gap was last reset.
std::atomic<bool> gGameStop{false};
// In seconds. The game thread raises it and Stopped sets it back to zero before each step.
std::atomic<double> gLongestGap{0};
// Counts finished calls of the site, so that Stopped can tell that the game thread is running.
std::atomic<uint64_t> gGameRuns{0};

// A gap runs from the end of one call to the end of the next, so it holds the call itself as well
// as any stop. For that reason even the reference step shows a gap above zero.
DWORD WINAPI RunTheSite(void*) {
    const void* site = const_cast<const uint8_t*>(gFrameRateController.limiter.patchSite);
    double last = NowSeconds();
    while (!gGameStop) {
        CallGameCode(0, site);
        double now = NowSeconds();
        if (now - last > gLongestGap.load(std::memory_order_relaxed)) {
            gLongestGap = now - last;
        }
        last = now;
        gGameRuns.fetch_add(1, std::memory_order_relaxed);
    }
    return 0;
}

// The longest the game thread was stopped during each step, in microseconds.
template <typename Step> SwitchFigures Stopped(Step&& step) {
    std::vector<double> samples(kSwitches);
    for (double& sample : samples) {
        // Waiting for the count to move proves that the thread is on the processor again after the
        // previous step. The wait has no time limit, so Stopped may only be used between the start
        // of the game thread and the setting of gGameStop.
        uint64_t runs = gGameRuns;
        while (gGameRuns == runs) {
            YieldProcessor(); // the thread runs the site again before each step
        }
        gLongestGap = 0;
        step();
        sample = gLongestGap * 1e6;
    }
    double maximum = *std::max_element(samples.begin(), samples.end());
    return {Median(samples), maximum};
}

// Prints two rows, median against median and maximum against maximum. The reference's name gets a
// suffix only in the second row.
void PrintRows(const char* what, const SwitchFigures& site, const SwitchFigures& reference,
               const char* referenceName) {
    char name[128];
    char referenceRow[128];
    std::snprintf(name, sizeof name, "%s, median", what);
    PrintBenchRow(name, site.median, "us", referenceName, reference.median);
    std::snprintf(name, sizeof name, "%s, maximum", what);
    std::snprintf(referenceRow, sizeof referenceRow, "%s, maximum", referenceName);
    PrintBenchRow(name, site.maximum, "us", referenceRow, reference.maximum);
}

} // namespace

int main() {
    ScenarioFolder folder;
    RecordLibraryModule(LoadStandInModule(folder.path));
    if (gLibraryModule == nullptr || !WriteGameImage(folder.path, Title::TovarraII) ||
        !WriteVrCoreImage(folder.path, Title::TovarraII, false) ||
        LoadFrom(folder.path, L"Tovarra2.exe") == nullptr ||
        LoadFrom(folder.path, L"XINPUT1_3.dll") == nullptr) {
        std::printf("bench_limiter: could not set up the game\n");
        return 1;
    }
    // The zero puts this handler at the end of the list, so a handler added at the front later on
    // sees the game's exception first and its cost shows in the figures.
    PVOID game = AddVectoredExceptionHandler(0, &HandleGameException);
    double bare = NanosecondsPerException(); // before the stub exists
    // Tries again without pause for as long as the controller stays unarmed; whatever other state
    // ends the loop, only Armed lets the benchmark go on.
    while (gFrameRateController.state.load() == ControllerState::Unarmed) {
        TryArmOnce();
    }
    if (gFrameRateController.state.load() != ControllerState::Armed) {
        std::printf("bench_limiter: the controller did not arm\n");
        return 1;
    }

    std::printf("One switch of the limiter site (%d switches per row), microseconds\n", kSwitches);
    // A manual-reset event: a single SetEvent lets all waiting threads go, where an auto-reset one
    // would wake just one of them.
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<HANDLE> idle;
    // The threads add up from row to row: none, then 100, then 900 more to reach 1000.
    for (unsigned others : {0u, 100u, 1000u}) {
        while (idle.size() < others) {
            // With this flag the 64 KB are the stack's whole reservation, not its initial commit,
            // so 1000 threads reserve about 63 MB of address space.
            HANDLE thread = CreateThread(nullptr, 64 * 1024, &WaitIdle, release,
                                         STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
            if (thread == nullptr) {
                std::printf("bench_limiter: could not start thread %zu\n", idle.size());
                return 1;
            }
            idle.push_back(thread);
        }
        // The reference is taken anew for each row, so both figures are measured with the same
        // number of threads.
        SwitchFigures reference = Time(ProtectAndBack);
        SwitchFigures site = Time(SwitchOnce);
        std::printf("  %4u other threads: switch median %7.2f max %8.2f; protection change and "
                    "back median %7.2f max %8.2f\n",
                    others, site.median, site.maximum, reference.median, reference.maximum);
        char name[96];
        std::snprintf(name, sizeof name, "limiter switch, %u other threads, median", others);
        PrintBenchRow(name, site.median, "us", "protection change and back", reference.median);
        std::snprintf(name, sizeof name, "limiter switch, %u other threads, maximum", others);
        PrintBenchRow(name, site.maximum, "us", "protection change and back, maximum",
                      reference.maximum);
    }
    SetEvent(release);

    HANDLE gameThread = CreateThread(nullptr, 0, &RunTheSite, nullptr, 0, nullptr);
    SwitchFigures reference = Time(ProtectAndBack);
    SwitchFigures site = Time(SwitchOnce);
    SwitchFigures stoppedReference = Stopped(ProtectAndBack);
    SwitchFigures stopped = Stopped(SwitchOnce);
    // Only after both Stopped runs, which would otherwise wait forever for another call of the
    // site.
    gGameStop = true;
    WaitForSingleObject(gameThread, INFINITE);
    CloseHandle(gameThread);
    std::printf("  a game thread on the site: switch median %7.2f max %8.2f; the thread stopped "
                "per switch median %7.2f max %8.2f (per protection change and back: median "
                "%7.2f max %8.2f)\n",
                site.median, site.maximum, stopped.median, stopped.maximum,
                stoppedReference.median, stoppedReference.maximum);
    PrintRows("limiter switch, a game thread on the site", site, reference,
              "protection change and back");
    PrintRows("game thread stopped per switch", stopped, stoppedReference,
              "stopped per protection change and back");
    for (HANDLE thread : idle) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    CloseHandle(release);
    // Checked after the rows are printed, so figures on the screen count only when the program
    // also returns 0.
    if (gSwitchFailed) {
        std::printf("bench_limiter: a switch failed\n");
        return 1;
    }

    std::printf("An exception of the game's own, raised and handled by its vectored handler "
                "(%d x %d), nanoseconds\n",
                kExceptionRounds, kExceptions);
    double held = NanosecondsPerException();
    ReleaseSiteHold(); // as after an unload: the stub stays registered
    double left = NanosecondsPerException();
    // Must follow the last timing, which still needs the handler to resume its exceptions.
    RemoveVectoredExceptionHandler(game);
    std::printf("  with the site hold installed %9.1f; after the unload %9.1f; before the stub "
                "existed %9.1f; added %7.1f\n",
                held, left, bare, left - bare);
    PrintBenchRow("game exception, site hold installed", held, "ns", "the same, before the stub",
                  bare);
    PrintBenchRow("game exception, after the unload", left, "ns", "the same, before the stub",
                  bare);
    return 0;
}
