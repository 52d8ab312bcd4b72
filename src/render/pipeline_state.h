#pragma once
#include <d3d11.h>

// The bindings the hand draw changes, saved after the native hand draw and put
// back after the hand. Blend, depth-stencil, output-merger, viewport and scissor
// state, the other shader stages and all other slots are deliberately left as
// the native draw set them: the hand is drawn with them.
struct SavedPipelineState {
    ID3D11InputLayout* inputLayout;
    ID3D11Buffer* vertexBuffer;
    UINT vertexStride;
    UINT vertexOffset;
    ID3D11Buffer* indexBuffer;
    DXGI_FORMAT indexFormat;
    UINT indexOffset;
    D3D11_PRIMITIVE_TOPOLOGY topology;
    ID3D11VertexShader* vertexShader;
    ID3D11PixelShader* pixelShader;
    ID3D11Buffer* vertexConstantBuffers[2];
    ID3D11ShaderResourceView* pixelResource;
    ID3D11SamplerState* pixelSampler;
    ID3D11RasterizerState* rasterizerState;
};

// Each getter adds a reference that ReleasePipelineState drops.
void SavePipelineState(ID3D11DeviceContext* context, SavedPipelineState& state);
void RestorePipelineState(ID3D11DeviceContext* context, const SavedPipelineState& state);
void ReleasePipelineState(SavedPipelineState& state);
