#pragma once
#include "render/com_ref.h"

#include <d3d11_1.h>

// The bindings the hand draw changes, saved after the native hand draw and put
// back after the hand. Blend, depth-stencil, output-merger, viewport and scissor
// state, the other shader stages and all other slots are deliberately left as
// the native draw set them: the hand is drawn with them. Each getter adds a
// reference that the owners drop.
struct SavedPipelineState {
    ComRef<ID3D11InputLayout> inputLayout;
    ComRef<ID3D11Buffer> vertexBuffer;
    UINT vertexStride = 0;
    UINT vertexOffset = 0;
    ComRef<ID3D11Buffer> indexBuffer;
    DXGI_FORMAT indexFormat = DXGI_FORMAT_UNKNOWN;
    UINT indexOffset = 0;
    D3D11_PRIMITIVE_TOPOLOGY topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
    ComRef<ID3D11VertexShader> vertexShader;
    ComRef<ID3D11PixelShader> pixelShader;
    ComRef<ID3D11Buffer> vertexConstantBuffers[2];
    // The ranges of the two constant-buffer slots, saved where the context is a
    // Direct3D 11.1 one (context1 not null).
    UINT firstConstants[2] = {};
    UINT constantCounts[2] = {};
    ComRef<ID3D11ShaderResourceView> pixelResource;
    ComRef<ID3D11SamplerState> pixelSampler;
    ComRef<ID3D11RasterizerState> rasterizerState;
};

// context1 is the same context as a Direct3D 11.1 one, or null.
void SavePipelineState(ID3D11DeviceContext* context, ID3D11DeviceContext1* context1,
                       SavedPipelineState& state);
void RestorePipelineState(ID3D11DeviceContext* context, ID3D11DeviceContext1* context1,
                          const SavedPipelineState& state);
