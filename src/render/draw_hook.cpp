#include "hands/hand_meshes.h"
#include "module/diagnostic_log.h"
#include "module/host_game.h"
#include "render/com_ref.h"
#include "render/constant_ranges.h"
#include "render/context_cache.h"
#include "render/draw_counter.h"
#include "render/hand_correction.h"
#include "render/hand_gpu_objects.h"
#include "render/live_tuning.h"
#include "render/pipeline_state.h"
#include "render/placement_keys.h"
#include "render/renderer_init.h"
#include "render/renderer_state.h"
#include "render/thumb_hotkeys.h"
#include "render/vr_core_checks.h"

#include <d3d11_1.h>

#include <cstdint>
#include <cstring>

namespace {

ID3D11DeviceContext* ContextOf(void* coreObject) {
    ID3D11DeviceContext* context = nullptr;
    std::memcpy(&context, static_cast<uint8_t*>(coreObject) + kCoreObjectContextOffset,
                sizeof context);
    return context;
}

HandSide SideOf(void* coreObject, void* handObject) {
    intptr_t offset =
        reinterpret_cast<intptr_t>(handObject) - reinterpret_cast<intptr_t>(coreObject);
    return offset < kRightHandMinOffset ? HandSide::Left : HandSide::Right;
}

// Runs the VR core's own hand draw with the zero index buffer bound, so that it
// binds its constant buffer and state but rasterises nothing; the index buffer
// binding of the caller is put back afterwards. While the placement keys show
// the VR core's hand, it runs with the caller's index buffer and draws it.
void RunNativeHandDraw(ID3D11DeviceContext* context, NativeHandDrawFn routine, void* coreObject,
                       const float* palmMatrix, const float* viewProjMatrix, uintptr_t drawArg) {
    if (gPlacementKeys.referenceShown) {
        routine(coreObject, palmMatrix, viewProjMatrix, drawArg);
        return;
    }
    ComRef<ID3D11Buffer> savedBuffer;
    DXGI_FORMAT savedFormat = DXGI_FORMAT_UNKNOWN;
    UINT savedOffset = 0;
    context->IAGetIndexBuffer(savedBuffer.Put(), &savedFormat, &savedOffset);
    context->IASetIndexBuffer(gHandRenderer.zeroIndexBuffer, DXGI_FORMAT_R16_UINT, 0);
    routine(coreObject, palmMatrix, viewProjMatrix, drawArg);
    context->IASetIndexBuffer(savedBuffer.Get(), savedFormat, savedOffset);
}

// The constant buffer the native draw left in vertex-shader slot 0, with the
// range it reports on a Direct3D 11.1 context.
struct NativeConstants {
    ComRef<ID3D11Buffer> buffer;
    UINT firstConstant = 0;
    UINT constantCount = 0;
};

void FetchNativeConstants(ID3D11DeviceContext* context, ID3D11DeviceContext1* context1,
                          NativeConstants& native) {
    if (context1 != nullptr) {
        context1->VSGetConstantBuffers1(0, 1, native.buffer.Put(), &native.firstConstant,
                                        &native.constantCount);
    } else {
        context->VSGetConstantBuffers(0, 1, native.buffer.Put());
    }
}

void LogDraw(HandSide side, const float vp[16], const float palm[16]) {
    LONG n = NextDrawNumber();
    if (n > kLoggedDraws) {
        return;
    }
    LogLine("draw %ld %s vp=(%.6f %.6f %.6f | %.6f %.6f %.6f | %.6f %.6f %.6f | %.6f %.6f %.6f)",
            static_cast<long>(n), HandSideName(side), vp[0], vp[5], vp[10], vp[3], vp[7], vp[11],
            vp[12], vp[13], vp[14], palm[3], palm[7], palm[11]);
}

// Whether the two interfaces belong to one object.
bool SameObject(IUnknown* a, IUnknown* b) {
    if (a == b) {
        return true; // the usual case on every draw: no lookups needed
    }
    ComRef<IUnknown> identityA;
    ComRef<IUnknown> identityB;
    if (FAILED(a->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(identityA.Put()))) ||
        FAILED(b->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(identityB.Put())))) {
        return false;
    }
    return identityA.Get() == identityB.Get();
}

// Our objects belong to the renderer's device: bound on the context of another
// device they would be used across devices. Once the game has changed devices
// the hands stay off.
bool StillOnTheRendererDevice(ID3D11Device* contextDevice) {
    HandRenderer& r = gHandRenderer;
    if (!r.deviceChanged && SameObject(contextDevice, r.device)) {
        return true;
    }
    if (!r.deviceChanged) {
        r.deviceChanged = true;
        LogLine("The Vesk hand renderer's device changed; the hands stay off until the game "
                "restarts.");
    }
    return false;
}

// The native draw's rasterizer settings with culling off; the bound state stays
// when the new one cannot be made.
void BindRasterizerWithoutCulling(ID3D11DeviceContext* context, ID3D11RasterizerState* bound) {
    D3D11_RASTERIZER_DESC desc = {};
    if (bound != nullptr) {
        bound->GetDesc(&desc);
    } else {
        desc.FillMode = D3D11_FILL_SOLID;
        desc.DepthClipEnable = TRUE;
    }
    desc.CullMode = D3D11_CULL_NONE;
    ComRef<ID3D11RasterizerState> state;
    if (SUCCEEDED(gHandRenderer.device->CreateRasterizerState(&desc, state.Put())) && state) {
        context->RSSetState(state.Get()); // the context keeps its own reference
    }
}

// The correction buffer's range on a Direct3D 11.1 context: from its start, the
// smallest count allowed, more than its four constants.
constexpr UINT kCorrectionConstantCount = 16;

void DrawHand(ID3D11DeviceContext* context, ID3D11DeviceContext1* context1, const HandMesh& mesh,
              const NativeConstants& native, ID3D11Buffer* correctionBuffer) {
    const HandRenderer& r = gHandRenderer;
    const UINT stride = sizeof(VertexPT);
    const UINT offset = 0;
    ID3D11Buffer* vertexBuffer = mesh.vertexBuffer;
    const ConstantSlot constants[2] = {
        {native.buffer.Get(), native.firstConstant, native.constantCount},
        {correctionBuffer, 0, kCorrectionConstantCount}};
    ID3D11ShaderResourceView* texture = mesh.textureView;
    ID3D11SamplerState* sampler = r.sampler;
    context->IASetInputLayout(r.inputLayout);
    context->IASetVertexBuffers(0, 1, &vertexBuffer, &stride, &offset);
    context->IASetIndexBuffer(mesh.indexBuffer, DXGI_FORMAT_R32_UINT, 0);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context->VSSetShader(r.vertexShader, nullptr, 0);
    context->PSSetShader(r.pixelShader, nullptr, 0);
    BindVertexConstants(context, context1, constants);
    context->PSSetShaderResources(0, 1, &texture);
    context->PSSetSamplers(0, 1, &sampler);
    context->DrawIndexed(mesh.indexCount, 0, 0);
}

bool RenderHand(void* coreObject, const float* palmMatrix, const float* viewProjMatrix,
                uintptr_t drawArg, void* handObject) {
    if (!VrCoreInFirstPerson()) {
        return true;
    }
    if (coreObject == nullptr || palmMatrix == nullptr || viewProjMatrix == nullptr ||
        drawArg == 0 || handObject == nullptr) {
        return false;
    }
    ID3D11DeviceContext* context = ContextOf(coreObject);
    if (context == nullptr) {
        return false;
    }
    ComRef<ID3D11Device> contextDevice;
    context->GetDevice(contextDevice.Put());
    if (!contextDevice) {
        return false;
    }
    if (!gHandRenderer.initialized && !gHandRenderer.initAttempted) {
        InitHandRenderer(contextDevice.Get());
    }
    if (!gHandRenderer.initialized || !StillOnTheRendererDevice(contextDevice.Get())) {
        return false;
    }
    contextDevice.Reset();
    if (gLiveTuning.on) {
        PollLiveTuning();
    }
    ApplyPlacementPresses();

    const HandSide side = SideOf(coreObject, handObject);
    const HandMesh& mesh = side == HandSide::Left ? gLeftHandMesh : gRightHandMesh;
    if (side == HandSide::Left) {
        PollThumbHotkeys();
    }
    float palm[16];
    float viewProj[16];
    std::memcpy(palm, palmMatrix, sizeof palm);
    std::memcpy(viewProj, viewProjMatrix, sizeof viewProj);
    float correction[16];
    if (!ComputeHandCorrection(palm, side, correction)) {
        return false;
    }
    NativeConstants native; // released after the correction buffer
    ComRef<ID3D11Buffer> correctionBuffer;
    if (!CreateImmutableBuffer(gHandRenderer.device, correction, sizeof correction,
                               D3D11_BIND_CONSTANT_BUFFER, correctionBuffer.Put())) {
        return false;
    }
    // Looked up again: the host may have unloaded the VR core or the game since.
    NativeHandDrawFn routine = FindNativeHandDraw();
    if (routine == nullptr || gHandRenderer.zeroIndexBuffer == nullptr) {
        return false;
    }
    // Direct3D 11.1 binds ranges of constant buffers; older runtimes offer only whole ones.
    ID3D11DeviceContext1* context1 = CachedContext1(context);

    RunNativeHandDraw(context, routine, coreObject, palmMatrix, viewProjMatrix, drawArg);
    FetchNativeConstants(context, context1, native);
    if (!native.buffer) {
        return false;
    }
    LogDraw(side, viewProj, palm);

    SavedPipelineState saved;
    SavePipelineState(context, context1, saved);
    BindRasterizerWithoutCulling(context, saved.rasterizerState.Get());
    DrawHand(context, context1, mesh, native, correctionBuffer.Get());
    RestorePipelineState(context, context1, saved);
    return true;
}

} // namespace

// The VR core calls this on its render thread in place of its own hand draw.
extern "C" bool RenderRealHand(void* coreObject, const float* palmMatrix,
                               const float* viewProjMatrix, uintptr_t drawArg, void* handObject) {
    try {
        return RenderHand(coreObject, palmMatrix, viewProjMatrix, drawArg, handObject);
    } catch (...) {
        return false;
    }
}
