#pragma once
#include <d3d11.h>

#include <cstdint>
#include <ostream>

// The VR core's own hand-draw routine, as the tests play it: it draws through
// the context at byte 6064 of the VR core object with its own shaders, layout,
// vertex buffer, constant buffers, texture, sampler, depth and rasterizer state,
// and issues an indexed draw with whatever index buffer is bound. Its constant
// buffer (NativeHandConstants: the model-view-projection vp x palm, then a
// colour) stays bound in vertex-shader slot 0. drawArg points at its record.

enum class NativeRasterizer { None, CullBack, CullFront, ScissorLeftHalf };
void PrintTo(NativeRasterizer rasterizer, std::ostream* out);

struct SyntheticHandDraw {
    // What the routine does.
    bool bindConstants = true; // false: leaves vertex-shader slot 0 empty
    NativeRasterizer rasterizer = NativeRasterizer::CullBack;
    bool countSamples = false; // wraps its draw in an occlusion query
    // Binds its constants as a Direct3D 11.1 range: slot 0 from constant 16
    // (byte 256 of a 512-byte buffer whose first 256 bytes are zeros), 16 constants.
    bool rangedConstants = false;
    // With rangedConstants: slot 1 bound plainly (VSSetConstantBuffers) instead.
    bool plainSecondSlot = false;
    // Leaves every binding the hook saves null but vertex-shader slot 0.
    bool bindNulls = false;

    // Its own objects.
    ID3D11VertexShader* vertexShader = nullptr;
    ID3D11PixelShader* pixelShader = nullptr;
    ID3D11InputLayout* inputLayout = nullptr;
    ID3D11Buffer* vertexBuffer = nullptr;   // stride 12, bound at offset 12
    ID3D11Buffer* constants = nullptr;      // 80 bytes, updated every call
    ID3D11Buffer* extraConstants = nullptr; // vertex-shader slot 1
    ID3D11Texture2D* texture = nullptr;
    ID3D11ShaderResourceView* textureView = nullptr;  // pixel-shader slot 0
    ID3D11SamplerState* sampler = nullptr;            // pixel-shader slot 0
    ID3D11RasterizerState* rasterizerState = nullptr; // null for NativeRasterizer::None
    ID3D11DepthStencilState* depthState = nullptr;
    ID3D11Query* occlusion = nullptr;

    // What it saw, for the last call.
    int calls = 0;
    void* coreObject = nullptr;
    const float* palm = nullptr;
    const float* viewProj = nullptr;
    ID3D11Buffer* indexBuffer = nullptr; // bound while it drew (not referenced)
    D3D11_BUFFER_DESC indexBufferDesc = {};
    DXGI_FORMAT indexFormat = DXGI_FORMAT_UNKNOWN;
    UINT indexOffset = 0;
};

inline constexpr UINT kNativeVertexStride = 12;
inline constexpr UINT kNativeVertexOffset = 12;
inline constexpr UINT kNativeIndexCount = 6;
inline constexpr D3D11_PRIMITIVE_TOPOLOGY kNativeTopology = D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP;
inline constexpr float kNativeColor[4] = {1.0f, 0.0f, 1.0f, 1.0f}; // magenta
inline constexpr UINT kRangedFirstConstant = 16;
inline constexpr UINT kRangedConstantCount = 16;
inline constexpr UINT kRangedBufferSize = 512;

extern const char kNativeVertexShaderSource[];
extern const char kNativePixelShaderSource[];

// Creates the routine's objects on the device; false (with a test failure) on error.
bool CreateSyntheticHandDraw(ID3D11Device* device, SyntheticHandDraw& routine);
void DestroySyntheticHandDraw(SyntheticHandDraw& routine);

// The routine itself, stored in the VR core image's jump slot.
void __cdecl SyntheticNativeHandDraw(void* coreObject, const float* palm, const float* viewProj,
                                     uintptr_t drawArg);

// Samples its last draw let through (countSamples), read once the GPU has
// finished everything submitted; kNoSampleCount (and a test failure) when it
// does not finish within WaitForTheGpu's bound.
inline constexpr uint64_t kNoSampleCount = ~uint64_t(0);
uint64_t NativeSamplesDrawn(ID3D11Device* device, ID3D11DeviceContext* context,
                            SyntheticHandDraw& routine);

// The VR core's model-view-projection: vp x palm, both row by row, column vectors.
void NativeModelViewProjection(const float* viewProj, const float* palm, float out[16]);
