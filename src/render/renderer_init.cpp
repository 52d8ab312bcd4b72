/*
 * Builds the hand renderer in one pass: settings, then meshes and pose, then compiled shaders,
 * then the Direct3D objects, and the first stage that fails ends the attempt. Results go straight
 * into gHandRenderer and the two global meshes, so objects made before a later failure stay there
 * until ReleaseRendererObjects drops them. The shader bytecode lives only until the shaders and
 * the input layout exist. The device and the initialized mark are set once everything else has
 * succeeded.
 */
#include "render/renderer_init.h"

#include "config/hand_settings.h"
#include "hands/hand_meshes.h"
#include "module/diagnostic_log.h"
#include "render/com_ref.h"
#include "render/hand_gpu_objects.h"
#include "render/hand_setup.h"
#include "render/live_tuning.h"
#include "render/placement_keys.h"
#include "render/renderer_state.h"
#include "render/shader_compiler.h"

#include <cfloat>

namespace {

// A success code with a null object counts as a failure too. The slot is set back to null on
// failure, because the release calls Release on whatever is not null.
bool CreateShaders(ID3D11Device* device, ID3DBlob* vertexCode, ID3DBlob* pixelCode) {
    HandRenderer& r = gHandRenderer;
    if (FAILED(device->CreateVertexShader(vertexCode->GetBufferPointer(),
                                          vertexCode->GetBufferSize(), nullptr, &r.vertexShader)) ||
        r.vertexShader == nullptr) {
        r.vertexShader = nullptr;
        return false;
    }
    if (FAILED(device->CreatePixelShader(pixelCode->GetBufferPointer(), pixelCode->GetBufferSize(),
                                         nullptr, &r.pixelShader)) ||
        r.pixelShader == nullptr) {
        r.pixelShader = nullptr;
        return false;
    }
    const D3D11_INPUT_ELEMENT_DESC elements[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
    };
    // Direct3D checks the layout against the vertex shader's input signature, so this call needs
    // the vertex bytecode, and the caller keeps the blob until this function returns.
    if (FAILED(device->CreateInputLayout(elements, 2, vertexCode->GetBufferPointer(),
                                         vertexCode->GetBufferSize(), &r.inputLayout)) ||
        r.inputLayout == nullptr) {
        r.inputLayout = nullptr;
        return false;
    }
    return true;
}

bool CreateSampler(ID3D11Device* device) {
    D3D11_SAMPLER_DESC desc = {};
    desc.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
    desc.AddressU = D3D11_TEXTURE_ADDRESS_CLAMP;
    desc.AddressV = D3D11_TEXTURE_ADDRESS_CLAMP;
    desc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    // The zeroed description would leave MaxLOD at 0, which holds sampling to the most detailed
    // mip level.
    desc.MaxLOD = FLT_MAX;
    ID3D11SamplerState* sampler = nullptr;
    if (FAILED(device->CreateSamplerState(&desc, &sampler)) || sampler == nullptr) {
        return false;
    }
    gHandRenderer.sampler = sampler;
    return true;
}

bool CreateZeroIndexBuffer(ID3D11Device* device) {
    // With every index at 0, the three corners of a triangle are the same vertex, so it has no
    // area and covers no pixel.
    static const uint8_t zeros[kZeroIndexBufferSize] = {};
    return CreateImmutableBuffer(device, zeros, kZeroIndexBufferSize, D3D11_BIND_INDEX_BUFFER,
                                 &gHandRenderer.zeroIndexBuffer);
}

} // namespace

bool InitHandRenderer(ID3D11Device* device) {
    gHandRenderer.initAttempted = true;
    // The stamps are taken before the files are read. An edit that lands between the two then
    // differs from the stamp and is noticed at a later look, instead of passing for already
    // applied.
    if (ReadLiveTuningSetting()) {
        StartLiveTuning();
    }
    ReadHandSettings();
    if (!LoadHandFiles(gLeftHandMesh, gRightHandMesh)) {
        LogLine("Could not load the Vesk hand cache files.");
        return false;
    }
    PoseBothHands();

    pD3DCompile compile = GetShaderCompiler();
    if (compile == nullptr) {
        LogMissingShaderCompiler(gShaderCompiler);
        return false;
    }
    ComRef<ID3DBlob> vertexCode;
    ComRef<ID3DBlob> pixelCode;
    if (!CompileHandShaders(compile, vertexCode.Put(), pixelCode.Put())) {
        return false;
    }
    bool shadersCreated = CreateShaders(device, vertexCode.Get(), pixelCode.Get());
    vertexCode.Reset();
    pixelCode.Reset();
    if (!shadersCreated) {
        LogLine("Could not create the Vesk hand shaders.");
        return false;
    }
    if (!CreateSampler(device) || !CreateZeroIndexBuffer(device) ||
        !CreateHandGpuObjects(device, gLeftHandMesh) ||
        !CreateHandGpuObjects(device, gRightHandMesh)) {
        LogLine("Could not create the Vesk hand buffers or texture.");
        return false;
    }
    // The caller only lends the device, so the renderer takes a reference of its own, which
    // ReleaseRendererObjects gives back.
    device->AddRef();
    gHandRenderer.device = device;
    gHandRenderer.initialized = true;
    // Only a renderer that draws takes the presses: with the hands off the
    // worker reads no key.
    if (ReadPlacementKeysSetting()) {
        StartPlacementKeys();
    }
    LogHandSettings("Vesk hand renderer initialized.");
    return true;
}
