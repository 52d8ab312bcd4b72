// Figures for the draw hook on the render thread: a whole RenderRealHand draw of
// each hand against the VR core's native routine alone (measured in the same
// run, with the same zero index buffer bound), and the parts of the library's
// own share measured on their own with the same calls: the entry checks, the
// device check, the context's 11.1 interface (looked up once per context, beside
// the QueryInterface per draw it replaced), the native buffer's ranged get, the
// two per-draw objects, the save and restore, and the hand's DrawIndexed. Run
// with TVH_D3D11=dxvk (cmake/wine-run) it measures on DXVK.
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

void Row(const char* what, Figures f, Figures reference) {
    std::printf("  %-48s median %8.2f us  best %8.2f us  ratio %5.2f\n", what, f.median, f.best,
                f.median / reference.median);
}

} // namespace

int main() {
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

    // The native routine alone, with a zero index buffer like the one the hook binds.
    const uint8_t zeros[72] = {};
    D3D11_BUFFER_DESC zeroDesc = {72, D3D11_USAGE_IMMUTABLE, D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA zeroData = {zeros, 0, 0};
    ID3D11Buffer* zeroIndices = nullptr;
    device->CreateBuffer(&zeroDesc, &zeroData, &zeroIndices);
    const uintptr_t arg = reinterpret_cast<uintptr_t>(&s.native);
    Figures native = Measure(s, [&] {
        context->IASetIndexBuffer(zeroIndices, DXGI_FORMAT_R16_UINT, 0);
        SyntheticNativeHandDraw(s.CoreObject(), s.palm, s.viewProj, arg);
    });

    Figures left = Measure(s, [&] { s.Draw(true); });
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
    const char* leftName =
        dxvk ? "RenderRealHand, left hand (hotkey poll), DXVK" : "RenderRealHand, left hand (hotkey poll)";
    const char* rightName = dxvk ? "RenderRealHand, right hand, DXVK" : "RenderRealHand, right hand";
    PrintBenchRow(leftName, left.median, "us", "native hand draw alone", native.median);
    PrintBenchRow(rightName, right.median, "us", "native hand draw alone", native.median);
    return 0;
}
