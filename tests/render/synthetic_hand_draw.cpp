/*
 * Stands in for a native draw routine on a Direct3D 11 context and records what that routine saw.
 * The flags in SyntheticHandDraw are read both when the objects are created and when they are
 * bound, so a test sets them before CreateSyntheticHandDraw. The draw function receives the
 * record's address through drawArg, rebuilds its constants, binds its objects, notes the index
 * buffer it finds and issues one indexed draw. NativeSamplesDrawn can then read the occlusion
 * query, provided countSamples was set for that draw, and DestroySyntheticHandDraw gives the
 * objects back.
 */
#include "synthetic_hand_draw.h"

#include "d3d_scene.h"

#include "render/com_release.h"

#include <d3d11_1.h>
#include <gtest/gtest.h>

#include <cstring>

// The matrix is declared row_major and multiplied by a column vector, so the 16 floats from
// NativeModelViewProjection can be uploaded as they are, without a transpose.
const char kNativeVertexShaderSource[] = R"hlsl(
cbuffer NativeHandConstants : register(b0)
{
    row_major float4x4 gNativeModelViewProjection;
    float4 gNativeColor;
};

float4 VSMain(float3 position : POSITION) : SV_POSITION
{
    return mul(gNativeModelViewProjection, float4(position, 1.0));
}
)hlsl";

// Repeats the vertex shader's constant block so that one buffer serves both stages; the colour
// sits at byte 64, behind the matrix.
const char kNativePixelShaderSource[] = R"hlsl(
cbuffer NativeHandConstants : register(b0)
{
    row_major float4x4 gNativeModelViewProjection;
    float4 gNativeColor;
};

float4 PSMain(float4 position : SV_POSITION) : SV_TARGET
{
    return gNativeColor;
}
)hlsl";

namespace {

// A dummy vertex (skipped by the bind offset), then a quad far larger than the
// hand: drawn with real indices it covers the whole target.
const float kNativeVertices[] = {
    9, 9, 9, -1, 1, 0, 1, 1, 0, -1, -1, 0, 1, -1, 0,
};

// For None no state is created and rasterizerState stays null, which RSSetState takes as the
// default state.
bool CreateRasterizer(ID3D11Device* device, SyntheticHandDraw& routine) {
    D3D11_RASTERIZER_DESC desc = {};
    desc.FillMode = D3D11_FILL_SOLID;
    desc.DepthClipEnable = TRUE;
    switch (routine.rasterizer) {
    case NativeRasterizer::None:
        return true;
    case NativeRasterizer::CullBack:
        desc.CullMode = D3D11_CULL_BACK;
        break;
    // Counting counter-clockwise triangles as front makes clockwise ones back faces, so culling
    // the front still keeps clockwise triangles, the same ones CullBack keeps with its default
    // winding.
    case NativeRasterizer::CullFront:
        desc.CullMode = D3D11_CULL_FRONT;
        desc.FrontCounterClockwise = TRUE;
        break;
    // This only switches the scissor test on. The rectangle is whatever the context has set, since
    // the draw sets none.
    case NativeRasterizer::ScissorLeftHalf:
        desc.CullMode = D3D11_CULL_BACK;
        desc.ScissorEnable = TRUE;
        break;
    }
    return SUCCEEDED(device->CreateRasterizerState(&desc, &routine.rasterizerState));
}

} // namespace

// The enumerator's value is the index into the array, so the names must follow the order of
// NativeRasterizer.
void PrintTo(NativeRasterizer rasterizer, std::ostream* out) {
    const char* names[] = {"None", "CullBack", "CullFront", "ScissorLeftHalf"};
    *out << names[int(rasterizer)];
}

// Each step runs only while ok is still true, so the first failure skips the remaining creations.
// Objects made before it stay in the record for DestroySyntheticHandDraw to release.
bool CreateSyntheticHandDraw(ID3D11Device* device, SyntheticHandDraw& routine) {
    ID3DBlob* vs = CompileHlsl(kNativeVertexShaderSource, "VSMain", "vs_5_0");
    ID3DBlob* ps = CompileHlsl(kNativePixelShaderSource, "PSMain", "ps_5_0");
    if (vs == nullptr || ps == nullptr) {
        return false;
    }
    bool ok = SUCCEEDED(device->CreateVertexShader(vs->GetBufferPointer(), vs->GetBufferSize(),
                                                   nullptr, &routine.vertexShader)) &&
              SUCCEEDED(device->CreatePixelShader(ps->GetBufferPointer(), ps->GetBufferSize(),
                                                  nullptr, &routine.pixelShader));
    D3D11_INPUT_ELEMENT_DESC element = {
        "POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
    // The layout is checked against the vertex shader's input signature, so the compiled blobs may
    // be released only after this call.
    ok = ok && SUCCEEDED(device->CreateInputLayout(&element, 1, vs->GetBufferPointer(),
                                                   vs->GetBufferSize(), &routine.inputLayout));
    vs->Release();
    ps->Release();

    D3D11_BUFFER_DESC desc = {
        sizeof kNativeVertices, D3D11_USAGE_IMMUTABLE, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA data = {kNativeVertices, 0, 0};
    ok = ok && SUCCEEDED(device->CreateBuffer(&desc, &data, &routine.vertexBuffer));
    // The plain size is 64 bytes of matrix plus 16 of colour, 80 in all, which meets the multiple
    // of 16 that constant buffers need. Default usage lets UpdateSubresource rewrite the buffer on
    // each draw.
    desc = {routine.rangedConstants ? kRangedBufferSize : 80, D3D11_USAGE_DEFAULT,
            D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    ok = ok && SUCCEEDED(device->CreateBuffer(&desc, nullptr, &routine.constants));
    // Neither shader declares register b1, so these zeros never affect the picture; the buffer
    // only gives slot 1 something to hold.
    float extra[16] = {};
    data = {extra, 0, 0};
    desc = {sizeof extra, D3D11_USAGE_IMMUTABLE, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    ok = ok && SUCCEEDED(device->CreateBuffer(&desc, &data, &routine.extraConstants));

    const uint32_t texel = 0xFF00FF00;
    D3D11_TEXTURE2D_DESC texture = {};
    texture.Width = texture.Height = texture.MipLevels = texture.ArraySize = 1;
    texture.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    texture.SampleDesc.Count = 1;
    texture.Usage = D3D11_USAGE_IMMUTABLE;
    texture.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    data = {&texel, 4, 0};
    ok = ok && SUCCEEDED(device->CreateTexture2D(&texture, &data, &routine.texture));
    ok = ok && SUCCEEDED(device->CreateShaderResourceView(routine.texture, nullptr,
                                                          &routine.textureView));
    D3D11_SAMPLER_DESC sampler = {};
    sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
    sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_WRAP;
    sampler.MaxLOD = D3D11_FLOAT32_MAX;
    sampler.ComparisonFunc = D3D11_COMPARISON_NEVER;
    ok = ok && SUCCEEDED(device->CreateSamplerState(&sampler, &routine.sampler));
    ok = ok && CreateRasterizer(device, routine);
    // Stencil stays off. With LESS, a pixel at the same depth as the stored one is rejected and
    // adds nothing to the occlusion count.
    D3D11_DEPTH_STENCIL_DESC depth = {};
    depth.DepthEnable = TRUE;
    depth.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
    depth.DepthFunc = D3D11_COMPARISON_LESS;
    ok = ok && SUCCEEDED(device->CreateDepthStencilState(&depth, &routine.depthState));
    D3D11_QUERY_DESC query = {D3D11_QUERY_OCCLUSION, 0};
    ok = ok && SUCCEEDED(device->CreateQuery(&query, &routine.occlusion));
    if (!ok) {
        ADD_FAILURE() << "could not create the native hand draw's objects";
    }
    return ok;
}

// Releases in the reverse order of creation. The recorded indexBuffer is left alone because the
// draw already dropped its reference to it.
void DestroySyntheticHandDraw(SyntheticHandDraw& routine) {
    ReleaseAndClear(routine.occlusion);
    ReleaseAndClear(routine.depthState);
    ReleaseAndClear(routine.rasterizerState);
    ReleaseAndClear(routine.sampler);
    ReleaseAndClear(routine.textureView);
    ReleaseAndClear(routine.texture);
    ReleaseAndClear(routine.extraConstants);
    ReleaseAndClear(routine.constants);
    ReleaseAndClear(routine.vertexBuffer);
    ReleaseAndClear(routine.inputLayout);
    ReleaseAndClear(routine.pixelShader);
    ReleaseAndClear(routine.vertexShader);
}

// Row r of viewProj times column c of palm, so palm acts on a vertex first. For example out[7] (r
// = 1, c = 3) sums viewProj[4..7] times palm[3], palm[7], palm[11] and palm[15]. The inputs are
// still read while out is being written, so out must not overlap them.
void NativeModelViewProjection(const float* viewProj, const float* palm, float out[16]) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) {
                sum += viewProj[4 * r + k] * palm[4 * k + c];
            }
            out[4 * r + c] = sum;
        }
    }
}

void __cdecl SyntheticNativeHandDraw(void* coreObject, const float* palm, const float* viewProj,
                                     uintptr_t drawArg) {
    SyntheticHandDraw& routine = *reinterpret_cast<SyntheticHandDraw*>(drawArg);
    ++routine.calls;
    routine.coreObject = coreObject;
    routine.palm = palm;
    routine.viewProj = viewProj;
    ID3D11DeviceContext* context = nullptr;
    // The context pointer is copied out of the object's bytes without taking a reference, so it is
    // not released here.
    std::memcpy(&context, static_cast<uint8_t*>(coreObject) + 6064, sizeof context);

    float constants[kRangedBufferSize / 4] = {};
    // With a range, the data starts 16 constants of 16 bytes in, at float 64 or byte 256, and
    // everything before it stays zero. Without one it starts at byte 0, and the update copies just
    // the buffer's 80 bytes.
    float* at = routine.rangedConstants ? constants + kRangedFirstConstant * 4 : constants;
    NativeModelViewProjection(viewProj, palm, at);
    std::memcpy(at + 16, kNativeColor, sizeof kNativeColor);
    context->UpdateSubresource(routine.constants, 0, nullptr, constants, 0, 0);

    const UINT stride = kNativeVertexStride;
    const UINT offset = kNativeVertexOffset;
    context->IASetInputLayout(routine.inputLayout);
    context->IASetVertexBuffers(0, 1, &routine.vertexBuffer, &stride, &offset);
    context->IASetPrimitiveTopology(kNativeTopology);
    context->VSSetShader(routine.vertexShader, nullptr, 0);
    context->PSSetShader(routine.pixelShader, nullptr, 0);
    ID3D11Buffer* vsConstants[2] = {routine.bindConstants ? routine.constants : nullptr,
                                    routine.extraConstants};
    // The ranged calls exist only on the 11.1 interface. If it is missing, the function returns
    // before drawing, with the call count and arguments already recorded but the index buffer
    // fields untouched.
    if (routine.rangedConstants) {
        ID3D11DeviceContext1* context1 = nullptr;
        if (FAILED(context->QueryInterface(__uuidof(ID3D11DeviceContext1),
                                           reinterpret_cast<void**>(&context1)))) {
            ADD_FAILURE() << "the context is no Direct3D 11.1 context";
            return;
        }
        const UINT first[2] = {kRangedFirstConstant, 0};
        const UINT count[2] = {kRangedConstantCount, kRangedConstantCount};
        if (routine.plainSecondSlot) {
            context1->VSSetConstantBuffers1(0, 1, vsConstants, first, count);
            context->VSSetConstantBuffers(1, 1, &vsConstants[1]);
        } else {
            context1->VSSetConstantBuffers1(0, 2, vsConstants, first, count);
        }
        context1->PSSetConstantBuffers1(0, 1, vsConstants, first, count);
        context1->Release();
    } else {
        context->VSSetConstantBuffers(0, 2, vsConstants);
        context->PSSetConstantBuffers(0, 1, &routine.constants);
    }
    context->PSSetShaderResources(0, 1, &routine.textureView);
    context->PSSetSamplers(0, 1, &routine.sampler);
    context->RSSetState(routine.rasterizerState);
    // Runs after the normal binding so that it clears what was just set. Constant buffers are
    // cleared from slot 1 on, which keeps vertex-shader slot 0.
    if (routine.bindNulls) {
        ID3D11Buffer* none = nullptr;
        ID3D11ShaderResourceView* noView = nullptr;
        ID3D11SamplerState* noSampler = nullptr;
        const UINT zero = 0;
        context->IASetInputLayout(nullptr);
        context->IASetVertexBuffers(0, 1, &none, &zero, &zero);
        context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED);
        context->VSSetShader(nullptr, nullptr, 0);
        context->PSSetShader(nullptr, nullptr, 0);
        context->VSSetConstantBuffers(1, 1, &none);
        context->PSSetShaderResources(0, 1, &noView);
        context->PSSetSamplers(0, 1, &noSampler);
        context->RSSetState(nullptr);
    }
    context->OMSetDepthStencilState(routine.depthState, 0);
    context->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);

    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    UINT indexOffset = 0;
    ID3D11Buffer* indexBuffer = nullptr;
    // This call adds a reference, given back once the description is copied. The stored pointer is
    // therefore good for comparing, not for owning.
    context->IAGetIndexBuffer(&indexBuffer, &format, &indexOffset);
    routine.indexBuffer = indexBuffer;
    routine.indexFormat = format;
    routine.indexOffset = indexOffset;
    routine.indexBufferDesc = D3D11_BUFFER_DESC{};
    if (indexBuffer != nullptr) {
        indexBuffer->GetDesc(&routine.indexBufferDesc);
        indexBuffer->Release();
    }

    if (routine.countSamples) {
        context->Begin(routine.occlusion);
    }
    context->DrawIndexed(kNativeIndexCount, 0, 0);
    if (routine.countSamples) {
        context->End(routine.occlusion);
    }
}

uint64_t NativeSamplesDrawn(ID3D11Device* device, ID3D11DeviceContext* context,
                            SyntheticHandDraw& routine) {
    // An occlusion result is read only once an event query issued after it has
    // completed: lavapipe can report an occlusion query finished with 0 samples
    // while another thread still submits its draw.
    if (!WaitForTheGpu(device, context)) {
        return kNoSampleCount;
    }
    UINT64 samples = 0;
    // GetData returns S_FALSE while a result is pending, and SUCCEEDED would accept that, hence
    // the comparison with S_OK.
    if (context->GetData(routine.occlusion, &samples, sizeof samples, 0) != S_OK) {
        ADD_FAILURE() << "the occlusion query is not done after the GPU finished";
        return kNoSampleCount;
    }
    return samples;
}
