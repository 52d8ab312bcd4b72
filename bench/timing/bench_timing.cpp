// Figures for the frame-rate controller: a tick that changes nothing against the
// bare primitives every tick pays (one clock read, one compare-and-swap, one
// exchange), and TraceXInputState for an ignored user index against an empty
// call through a pointer, and for user index 0, which ticks, against the same
// bare primitives. Each figure comes with its reference from the same run.
#include "bench_figures.h"
#include "bench_row.h"
#include "counted_heap.h"
#include "scenario.h"
#include "synthetic_titles.h"

#include "module/lifecycle.h"
#include "module/module_paths.h"
#include "module/platform.h"
#include "timing/controller_tick.h"
#include "timing/frame_rate_controller.h"
#include "timing/tick_sources.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// Nine samples of two million steps make 18,000,000 ticks per figure, the number main later
// divides the heap counts by.
constexpr int kRounds = 9;
constexpr int kIterations = 2'000'000;

// Each sample is the mean time of one step over a whole round, so the two clock reads around the
// loop are spread over two million steps. A round of 0.05 s gives 0.05 * 1e9 / 2,000,000 = 25 ns.
// The loop's own cost stays in every figure, references included.
template <typename Step> Figures Measure(Step&& step) {
    std::array<double, kRounds> samples{}; // no allocation inside the counted stretch
    for (double& sample : samples) {
        double start = NowSeconds();
        for (int i = 0; i < kIterations; ++i) {
            step();
        }
        sample = (NowSeconds() - start) * 1e9 / kIterations; // nanoseconds
    }
    return Summarise(samples);
}

// Medians are divided by medians and bests by bests: 30 ns against a reference of 20 ns prints a
// ratio of 1.50.
void Report(const char* what, Figures figures, Figures reference) {
    std::printf("  %-46s median %7.2f ns  best %7.2f ns  ratio %5.2f (best %5.2f)\n", what,
                figures.median, figures.best, figures.median / reference.median,
                figures.best / reference.best);
}

void ReportReference(const char* what, Figures figures) {
    std::printf("  %-46s median %7.2f ns  best %7.2f ns\n", what, figures.median, figures.best);
}

// What a tick cannot do without: the clock through the seam, the guard's
// compare-and-swap and its release.
std::atomic<int32_t> gReferenceGuard{0};

void BarePrimitives() {
    // The volatile store keeps the clock's result in use although nothing reads it afterwards.
    volatile ULONGLONG now = gPlatform.tickCount64();
    (void)now;
    // A failed compare-and-swap overwrites the expected value, so it starts from 0 on every call.
    // The exchange below puts the guard back to 0, which lets the next call's swap succeed and
    // take the same path.
    int32_t idle = 0;
    gReferenceGuard.compare_exchange_strong(idle, 1);
    gReferenceGuard.exchange(0);
}

// Kept out of line and given an empty asm statement so that the compiler cannot drop the call as
// having no effect.
__attribute__((noinline)) void EmptyCall(uint32_t, void*) {
    asm volatile("");
}

void Arm() {
    // Retries without a pause until the state leaves Unarmed. That need not mean Armed, so main
    // tests for Armed afterwards.
    while (gFrameRateController.state.load() == ControllerState::Unarmed) {
        TryArmOnce();
    }
}

} // namespace

int main() {
    ScenarioFolder folder;
    RecordLibraryModule(LoadStandInModule(folder.path));
    const TitleRow& row = RowOf(Title::TovarraII);
    // The tests run left to right: no image is written unless the library module is recorded, and
    // the second image only follows a successful first.
    if (gLibraryModule == nullptr || !WriteGameImage(folder.path, Title::TovarraII) ||
        !WriteVrCoreImage(folder.path, Title::TovarraII, false)) {
        std::printf("bench_timing: could not set up the game\n");
        return 1;
    }
    HMODULE game = LoadFrom(folder.path, L"Tovarra2.exe");
    HMODULE core = LoadFrom(folder.path, L"XINPUT1_3.dll");
    if (game == nullptr || core == nullptr) {
        std::printf("bench_timing: could not load the game\n");
        return 1;
    }
    // Static, so the address planted in the game image stays valid for the whole run, and
    // zero-filled. The image holds a pointer to the object, not the object, and it has to be in
    // place before Arm runs.
    static uint8_t cameraObject[1024] = {};
    auto object = reinterpret_cast<uint64_t>(cameraObject);
    std::memcpy(ImageAt(game, row.cameraControlRva), &object, sizeof object);
    Arm();
    if (gFrameRateController.state.load() != ControllerState::Armed) {
        std::printf("bench_timing: the controller did not arm\n");
        return 1;
    }

    std::printf("Frame-rate controller tick, armed, fixed locations (%d x %d ticks)\n", kRounds,
                kIterations);
    // Measured once, before the controller's figures; the three ticking figures below are all
    // divided by it.
    Figures reference = Measure(BarePrimitives);
    ReportReference("clock read + compare-and-swap + exchange", reference);

    // The counter is read on both sides of the measurement, so the difference covers all nine
    // rounds and Measure itself, whose samples sit on the stack.
    int64_t before = HeapAllocations();
    Figures native = Measure(ControllerTick);
    int64_t nativeAllocations = HeapAllocations() - before;
    Report("tick at native 30, gate closed", native, reference);

    *ImageAt(core, row.gameplayFlagRva) = 1; // gate open: 60 FPS after 500 ms
    ULONGLONG start = GetTickCount64();
    // 600 ms leaves 100 ms over the 500 ms the gate needs, more than the usual 10 to 16 ms step of
    // GetTickCount64. The controller is ticked throughout rather than slept through, so it can see
    // the open gate and make the change.
    while (GetTickCount64() - start < 600) {
        ControllerTick();
    }
    // Without this test the next figure could time the native state under the label of 60 FPS.
    if (!gFrameRateController.run.enabled) {
        std::printf("bench_timing: 60 FPS was not reached\n");
        return 1;
    }
    before = HeapAllocations();
    Figures sixty = Measure(ControllerTick);
    int64_t sixtyAllocations = HeapAllocations() - before;
    Report("tick at 60, gate open (flags rewritten)", sixty, reference);
    uint8_t padState[16] = {};
    // A volatile pointer is loaded anew for each call, so the compiler cannot see the target and
    // inline it. The empty call below goes through the same kind of pointer, which leaves the
    // function body as the difference between the two.
    void (*volatile trace)(uint32_t, void*) = &TraceXInputState;
    Figures traced = Measure([&] { trace(0, padState); });
    Report("TraceXInputState(0, state) at 60", traced, reference);

    // One stray allocation in 18,000,000 ticks would print as 0.000000 per tick, so the raw counts
    // are printed beside the rates.
    double ticks = static_cast<double>(kRounds) * kIterations;
    std::printf("  heap allocations per tick: %.6f at native 30, %.6f at 60 (%lld and %lld in "
                "%.0f ticks)\n",
                static_cast<double>(nativeAllocations) / ticks,
                static_cast<double>(sixtyAllocations) / ticks,
                static_cast<long long>(nativeAllocations), static_cast<long long>(sixtyAllocations),
                ticks);

    std::printf("TraceXInputState for user index 1\n");
    void (*volatile empty)(uint32_t, void*) = &EmptyCall;
    // Takes the same arguments as the ignored call it is compared with, so passing them costs both
    // the same.
    Figures emptyCall = Measure([&] { empty(1, padState); });
    ReportReference("empty call through a pointer", emptyCall);
    Figures ignored = Measure([&] { trace(1, padState); });
    Report("TraceXInputState(1, state)", ignored, emptyCall);

    const char* bare = "clock read + CAS + exchange";
    PrintBenchRow("controller tick, no change, native 30", native.median, "ns", bare,
                  reference.median);
    PrintBenchRow("controller tick, no change, at 60", sixty.median, "ns", bare, reference.median);
    PrintBenchRow("TraceXInputState(0, state), tick at 60", traced.median, "ns", bare,
                  reference.median);
    PrintBenchRow("TraceXInputState(1, state), ignored", ignored.median, "ns",
                  "empty call through a pointer", emptyCall.median);
    return 0;
}
