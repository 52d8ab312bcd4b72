#pragma once
#include <d3d11.h>

// The renderer's shared Direct3D 11 objects, made once on the game's device by
// InitHandRenderer. Each holds one counted reference of its own or is null; the
// unload releases them. Touched on the render thread only.
struct HandRenderer {
    bool initAttempted;   // set first in InitHandRenderer: a failure is never retried
    bool initialized;     // set last in a successful InitHandRenderer
    ID3D11Device* device; // taken on success only; used to replace vertex buffers
    ID3D11VertexShader* vertexShader;
    ID3D11PixelShader* pixelShader;
    ID3D11InputLayout* inputLayout;
    ID3D11SamplerState* sampler;
    ID3D11Buffer* zeroIndexBuffer; // bound during the native draw: nothing rasterises
    bool deviceChanged;            // a draw came on another device: the hands stay off
};

extern HandRenderer gHandRenderer;

// 36 16-bit indices, all 0.
inline constexpr UINT kZeroIndexBufferSize = 72;
