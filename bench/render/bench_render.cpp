// Figures for the draw hook on the render thread: a whole RenderRealHand draw of
// each hand against the VR core's native routine alone (measured in the same
// run, with the same zero index buffer bound), and the parts of the library's
// own share measured on their own with the same calls: the entry checks, the
// device check, the context's 11.1 interface (looked up once per context, beside
// the QueryInterface per draw it replaced), the native buffer's ranged get, the
// two per-draw objects, the save and restore, and the hand's DrawIndexed. Then
// the left hand's draw with the placement keys on against off, each beside the
// native routine in the same run (fresh scenarios, one at a time). Run with
// TVH_D3D11=dxvk (cmake/wine-run) it measures on DXVK.
#include "bench_figures.h"
#include "bench_row.h"
#include "hand_scenario.h"

#include "render/constant_ranges.h"
#include "render/context_cache.h"
#include "render/pipeline_state.h"
#include "render/thumb_hotkeys.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr int kBatches = 31;
constexpr int kCallsPerBatch = 200;
constexpr double kFrameMicroseconds = 1e6 / 90.0;

// Per-call time of the step, batch by batch; the GPU is drained between batches
// (not timed) so that the command queue never fills.
Figures Measure(HandScenario& s, const std::function<void()>& step) {
    std::vector<double> perCall;
    for (int batch = 0; batch < kBatches; ++batch) {
        s.BeginFrame();
        s.scene.Finish();
        double start = NowSeconds();
        for (int i = 0; i < kCallsPerBatch; ++i) {
            step();
        }
        perCall.push_back((NowSeconds() - start) * 1e6 / kCallsPerBatch); // microseconds
    }
    return Summarise(std::move(perCall));
}

// The native routine alone, with a zero index buffer like the one the hook binds.
Figures MeasureNative(HandScenario& s, ID3D11Buffer* zeroIndices) {
    const uintptr_t arg = reinterpret_cast<uintptr_t>(&s.native);
    return Measure(s, [&] {
        s.scene.context->IASetIndexBuffer(zeroIndices, DXGI_FORMAT_R16_UINT, 0);
        SyntheticNativeHandDraw(s.CoreObject(), s.palm, s.viewProj, arg);
    });
}

ID3D11Buffer* ZeroIndexBuffer(ID3D11Device* device) {
    const uint8_t zeros[72] = {};
    D3D11_BUFFER_DESC desc = {72, D3D11_USAGE_IMMUTABLE, D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA data = {zeros, 0, 0};
    ID3D11Buffer* buffer = nullptr;
    device->CreateBuffer(&desc, &data, &buffer);
    return buffer;
}

// The left hand's draw less the native routine's, in a fresh scenario with the
// given INI; the worker of the loaded library runs (and, with the keys on, reads
// them every 5 ms) all the while.
struct LeftDraw {
    Figures native;
    Figures left;
};

bool MeasureLeftDraw(const char* ini, LeftDraw& out) {
    ScenarioOptions options;
    options.ini = ini;
    HandScenario s(options);
    if (!s.ready) {
        return false;
    }
    s.BeginFrame();
    if (!s.Draw(true) || !s.Draw(false)) {
        return false;
    }
    ID3D11Buffer* zeroIndices = ZeroIndexBuffer(s.scene.device);
    out.native = MeasureNative(s, zeroIndices);
    out.left = Measure(s, [&] { s.Draw(true); });
    zeroIndices->Release();
    return true;
}

// A thread that reads the seven placement keys every 5 ms, as the library's
// worker does with the keys on, while reading is true.
struct KeyReader {
    volatile LONG reading = 0;
    volatile LONG stop = 0;
    HANDLE thread = nullptr;
    static DWORD WINAPI Run(void* self) {
        KeyReader& r = *static_cast<KeyReader*>(self);
        while (!r.stop) {
            if (r.reading) {
                for (int key : {VK_HOME, VK_END, VK_PRIOR, VK_NEXT, VK_INSERT, VK_DELETE,
                                VK_PAUSE}) {
                    GetAsyncKeyState(key);
                }
            }
            Sleep(5);
        }
        return 0;
    }
};

void Row(const char* what, Figures f, Figures reference) {
    std::printf("  %-48s median %8.2f us  best %8.2f us  ratio %5.2f\n", what, f.median, f.best,
                f.median / reference.median);
}

} // namespace

int main() {
    // Placement keys on against off, in the order off on on off on off off on,
    // each scenario alone: the draws of a later scenario here cost a little more
    // than those of an earlier one whatever its INI, and this order cancels a
    // steady drift. Each setting's figure is the mean over its four runs of the
    // draw's median less the native routine's median of the same scenario.
    const char kKeysOff[] = "[Hands]\r\nPlacementKeys=0\r\n";
    const char kKeysOn[] = "[Hands]\r\nPlacementKeys=1\r\n";
    constexpr int kRuns = 8;
    const bool keysOn[kRuns] = {false, true, true, false, true, false, false, true};
    LeftDraw runs[kRuns];
    for (int i = 0; i < kRuns; ++i) {
        if (!MeasureLeftDraw(keysOn[i] ? kKeysOn : kKeysOff, runs[i])) {
            std::printf("bench_render: the placement-key scenarios could not be set up\n");
            return 1;
        }
    }

    HandScenario s;
    if (!s.ready) {
        std::printf("bench_render: the scenario could not be set up\n");
        return 1;
    }
    ID3D11Device* device = s.scene.device;
    ID3D11DeviceContext* context = s.scene.context;
    s.BeginFrame();
    if (!s.Draw(true) || !s.Draw(false)) { // the one-time initialisation, not measured
        std::printf("bench_render: RenderRealHand did not draw\n");
        return 1;
    }

    ID3D11Buffer* zeroIndices = ZeroIndexBuffer(device);
    const uintptr_t arg = reinterpret_cast<uintptr_t>(&s.native);
    Figures native = MeasureNative(s, zeroIndices);

    Figures left = Measure(s, [&] { s.Draw(true); });

    // The same left draws in one scenario, batch by batch with and without a
    // thread reading the seven keys as the worker does: the only cost the keys
    // put on the render thread beside one atomic load, with no drift between.
    KeyReader reader;
    reader.thread = CreateThread(nullptr, 0, &KeyReader::Run, &reader, 0, nullptr);
    std::vector<double> quiet;
    std::vector<double> readAlongside;
    for (int round = 0; round < kBatches; ++round) {
        for (int withReader = 0; withReader < 2; ++withReader) {
            reader.reading = withReader;
            Sleep(6);
            Figures batch = Measure(s, [&] { s.Draw(true); });
            (withReader ? readAlongside : quiet).push_back(batch.median);
        }
    }
    reader.stop = 1;
    WaitForSingleObject(reader.thread, INFINITE);
    CloseHandle(reader.thread);
    const double quietMedian = Median(quiet);
    const double readMedian = Median(readAlongside);

    Figures right = Measure(s, [&] { s.Draw(false); });

    s.SetFirstPerson(0);
    Figures entry = Measure(s, [&] { s.Draw(true); });
    s.SetFirstPerson(1);

    const float correction[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Figures objects = Measure(s, [&] {
        D3D11_BUFFER_DESC desc = {64, D3D11_USAGE_IMMUTABLE, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
        D3D11_SUBRESOURCE_DATA data = {correction, 0, 0};
        ID3D11Buffer* buffer = nullptr;
        device->CreateBuffer(&desc, &data, &buffer);
        D3D11_RASTERIZER_DESC raster = {};
        s.native.rasterizerState->GetDesc(&raster);
        raster.CullMode = D3D11_CULL_NONE;
        ID3D11RasterizerState* state = nullptr;
        device->CreateRasterizerState(&raster, &state);
        context->RSSetState(state);
        state->Release();
        context->RSSetState(s.native.rasterizerState);
        buffer->Release();
    });

    Figures deviceCheck = Measure(s, [&] {
        ID3D11Device* contextDevice = nullptr;
        context->GetDevice(&contextDevice);
        if (contextDevice != device) {
            std::abort(); // one device throughout
        }
        contextDevice->Release();
    });
    Figures queryPerDraw = Measure(s, [&] {
        ID3D11DeviceContext1* queried = nullptr;
        if (SUCCEEDED(context->QueryInterface(__uuidof(ID3D11DeviceContext1),
                                              reinterpret_cast<void**>(&queried)))) {
            queried->Release();
        }
    });
    Figures cachedLookup = Measure(s, [&] { CachedContext1(context); });
    ReleaseContextCache();

    SyntheticNativeHandDraw(s.CoreObject(), s.palm, s.viewProj, arg);
    ID3D11DeviceContext1* context1 = nullptr;
    context->QueryInterface(__uuidof(ID3D11DeviceContext1), reinterpret_cast<void**>(&context1));
    Figures rangedGet = Measure(s, [&] {
        ConstantSlot slot;
        context1->VSGetConstantBuffers1(0, 1, &slot.buffer, &slot.firstConstant,
                                        &slot.constantCount);
        if (!IsWholeBuffer(slot) && slot.firstConstant == 0) {
            std::abort(); // the routine binds plainly
        }
        slot.buffer->Release();
    });
    Figures saveRestore = Measure(s, [&] {
        SavedPipelineState saved;
        SavePipelineState(context, context1, saved);
        RestorePipelineState(context, context1, saved);
    });
    if (context1 != nullptr) {
        context1->Release();
    }

    // The library's own code linked in: with no key down the poll is its ten
    // key-state reads and nothing more.
    Figures poll = Measure(s, [] { PollThumbHotkeys(); });

    Figures drawIndexed = Measure(s, [&] {
        context->IASetIndexBuffer(zeroIndices, DXGI_FORMAT_R16_UINT, 0);
        context->DrawIndexed(6, 0, 0);
    });
    zeroIndices->Release();

    const double leftOwn = left.median - native.median - drawIndexed.median;
    const double rightOwn = right.median - native.median - drawIndexed.median;
    const double bothOwn = leftOwn + rightOwn;
    const char* implementation = std::getenv("TVH_D3D11");
    const bool dxvk = implementation != nullptr && std::strcmp(implementation, "dxvk") == 0;
    std::printf("bench_render: CPU time per call on the render thread (Wine, %s), "
                "%d batches of %d calls\n",
                dxvk ? "DXVK over Mesa lavapipe" : "wined3d over Mesa llvmpipe", kBatches,
                kCallsPerBatch);
    std::printf("  %-48s median %8.2f us  best %8.2f us\n", "native routine alone (reference)",
                native.median, native.best);
    Row("RenderRealHand, left hand (with the hotkey poll)", left, native);
    Row("RenderRealHand, right hand", right, native);
    Row("  entry checks alone (first-person byte 0)", entry, native);
    Row("  device check (GetDevice, compare, Release)", deviceCheck, native);
    Row("  11.1 interface: QueryInterface per draw (before)", queryPerDraw, native);
    Row("  11.1 interface: cached per context (now)", cachedLookup, native);
    Row("  native buffer: ranged get and whole-buffer check", rangedGet, native);
    Row("  per-draw buffer and rasterizer state", objects, native);
    Row("  save and restore of the pipeline state", saveRestore, native);
    Row("  thumb hotkey poll alone (ten key-state reads)", poll, native);
    Row("  DrawIndexed alone", drawIndexed, native);
    std::printf("  library's own share (draw - native - DrawIndexed): left %.2f us, right %.2f "
                "us\n",
                leftOwn, rightOwn);
    std::printf("  of the left hand's share, the hotkey poll (Wine's key-state reads) is %.0f%%\n",
                100.0 * poll.median / leftOwn);
    std::printf("  both hands: %.2f us = %.3f%% of a 90 Hz frame (%.0f us; goal well under 1%% = "
                "%.0f us)\n",
                bothOwn, 100.0 * bothOwn / kFrameMicroseconds, kFrameMicroseconds,
                kFrameMicroseconds / 100.0);
    std::printf("  placement keys, the left hand's draw in eight fresh scenarios:\n");
    double over[2] = {};
    for (int i = 0; i < kRuns; ++i) {
        const double own = runs[i].left.median - runs[i].native.median;
        over[keysOn[i] ? 1 : 0] += own / (kRuns / 2);
        std::printf("    run %d, keys %-3s: draw median %7.2f us, native routine %5.2f us, "
                    "draw over native %7.2f us\n",
                    i + 1, keysOn[i] ? "on" : "off", runs[i].left.median, runs[i].native.median,
                    own);
    }
    const double offOwn = over[0];
    const double onOwn = over[1];
    std::printf("  keys on - keys off: %.2f us (goal: at most 1 us; over the native routine: "
                "keys off %.2f us, on %.2f us)\n",
                onOwn - offOwn, offOwn, onOwn);
    std::printf("  the same scenario's left draw, %d rounds: without a thread reading the seven "
                "keys every 5 ms %.2f us, with it %.2f us: %+.2f us\n",
                kBatches, quietMedian, readMedian, readMedian - quietMedian);
    const char* leftName =
        dxvk ? "RenderRealHand, left hand (hotkey poll), DXVK" : "RenderRealHand, left hand (hotkey poll)";
    const char* rightName = dxvk ? "RenderRealHand, right hand, DXVK" : "RenderRealHand, right hand";
    PrintBenchRow(leftName, left.median, "us", "native hand draw alone", native.median);
    PrintBenchRow(rightName, right.median, "us", "native hand draw alone", native.median);
    PrintBenchRow(dxvk ? "left draw over native, placement keys on, DXVK"
                       : "left draw over native, placement keys on",
                  onOwn, "us", "the same, keys off", offOwn);
    PrintBenchRow(dxvk ? "left draw beside a 5 ms reader of the seven keys, DXVK"
                       : "left draw beside a 5 ms reader of the seven keys",
                  readMedian, "us", "the same draw without it", quietMedian);
    return 0;
}
