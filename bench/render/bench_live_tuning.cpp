// The cost of live tuning when nothing changes: left-hand and right-hand
// RenderRealHand draws of a library with [Hands] LiveTuning=1 against those of
// a second copy of the library with it off, loaded side by side in the same
// process around the same game, VR core and device, batches interleaved.
#include "bench_figures.h"
#include "bench_row.h"
#include "hand_scenario.h"

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

constexpr int kBatches = 151;
constexpr int kCallsPerBatch = 200;

struct Samples {
    std::vector<double> off;
    std::vector<double> on;
};

double Batch(HandScenario& s, RenderRealHandFn draw, bool left) {
    s.BeginFrame();
    s.scene.Finish();
    void* hand = s.HandObject(left ? kLeftHandObjectOffset : kRightHandObjectOffset);
    const uintptr_t arg = reinterpret_cast<uintptr_t>(&s.native);
    double start = NowSeconds();
    for (int i = 0; i < kCallsPerBatch; ++i) {
        draw(s.CoreObject(), s.palm, s.viewProj, arg, hand);
    }
    return (NowSeconds() - start) * 1e6 / kCallsPerBatch; // microseconds per call
}

} // namespace

int main() {
    ScenarioOptions options;
    options.ini = "[Hands]\r\nLiveTuning=1\r\n";
    HandScenario s(options);
    if (!s.ready) {
        std::printf("bench_live_tuning: the scenario could not be set up\n");
        return 1;
    }
    // The second copy, in a folder of its own with the same hands and the mode off.
    ScenarioFolder offFolder;
    std::filesystem::create_directories(std::filesystem::path(offFolder.DataFolder()));
    if (!CopyLibraryInto(offFolder.path) ||
        !WriteHandFile(offFolder.DataFolder() + L"\\vesk_tl.tvh", QuadHand(kLeftHandColors)) ||
        !WriteHandFile(offFolder.DataFolder() + L"\\vesk_tr.tvh", QuadHand(kRightHandColors)) ||
        !WriteFileBytes(offFolder.IniPath(), std::string("[Hands]\r\n") + kTimingOffIni)) {
        std::printf("bench_live_tuning: could not lay out the second library's folder\n");
        return 1;
    }
    HMODULE offLibrary = LoadFrom(offFolder.path, L"TovarraVRHands.dll");
    if (offLibrary == nullptr || offLibrary == s.library) {
        std::printf("bench_live_tuning: the second copy of the library did not load apart\n");
        return 1;
    }
    auto offDraw = reinterpret_cast<RenderRealHandFn>(
        reinterpret_cast<void*>(GetProcAddress(offLibrary, "RenderRealHand")));
    RenderRealHandFn onDraw = s.renderRealHand;
    s.BeginFrame();
    for (bool left : {true, false}) { // the one-time initialisations, not measured
        if (!onDraw(s.CoreObject(), s.palm, s.viewProj, reinterpret_cast<uintptr_t>(&s.native),
                    s.HandObject(left ? kLeftHandObjectOffset : kRightHandObjectOffset)) ||
            !offDraw(s.CoreObject(), s.palm, s.viewProj, reinterpret_cast<uintptr_t>(&s.native),
                     s.HandObject(left ? kLeftHandObjectOffset : kRightHandObjectOffset))) {
            std::printf("bench_live_tuning: RenderRealHand did not draw\n");
            return 1;
        }
    }

    Samples left;
    Samples right;
    for (int batch = 0; batch < kBatches; ++batch) {
        // Which copy goes first alternates, so that neither always follows the other.
        bool offFirst = batch % 2 == 0;
        for (bool side : {true, false}) {
            Samples& samples = side ? left : right;
            for (bool off : {offFirst, !offFirst}) {
                (off ? samples.off : samples.on).push_back(Batch(s, off ? offDraw : onDraw, side));
            }
        }
    }
    // Neighbouring batches see the same machine: their ratio drifts less.
    auto pairedRatio = [](const Samples& samples) {
        std::vector<double> ratios;
        for (size_t i = 0; i < samples.on.size(); ++i) {
            ratios.push_back(samples.on[i] / samples.off[i]);
        }
        return Median(ratios);
    };
    Figures leftOff = Summarise(left.off);
    Figures leftOn = Summarise(left.on);
    Figures rightOff = Summarise(right.off);
    Figures rightOn = Summarise(right.on);
    std::printf("bench_live_tuning: CPU time per RenderRealHand call, live tuning on with nothing "
                "changing against off, %d interleaved batches of %d calls (Wine, Mesa llvmpipe)\n",
                kBatches, kCallsPerBatch);
    std::printf("  left hand:  off median %7.2f us (best %7.2f), on median %7.2f us (best %7.2f), "
                "on/off %.4f, median of paired batches %.4f\n",
                leftOff.median, leftOff.best, leftOn.median, leftOn.best,
                leftOn.median / leftOff.median, pairedRatio(left));
    std::printf("  right hand: off median %7.2f us (best %7.2f), on median %7.2f us (best %7.2f), "
                "on/off %.4f, median of paired batches %.4f\n",
                rightOff.median, rightOff.best, rightOn.median, rightOn.best,
                rightOn.median / rightOff.median, pairedRatio(right));
    std::printf("  goal: on within 2%% of off at the median\n");
    PrintBenchRow("RenderRealHand left, live tuning on, no change", leftOn.median, "us",
                  "the same, live tuning off", leftOff.median);
    PrintBenchRow("RenderRealHand right, live tuning on, no change", rightOn.median, "us",
                  "the same, live tuning off", rightOff.median);
    FreeLibrary(offLibrary);
    return 0;
}
