#pragma once
#include <d3d11.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// A real Direct3D 11 device (made with the given D3D11_CREATE_DEVICE flags) with
// an offscreen colour target, a depth buffer and a viewport over the whole
// target, bound on the immediate context.
class D3dScene {
  public:
    D3dScene(UINT width, UINT height, UINT deviceFlags = 0);
    ~D3dScene();
    D3dScene(const D3dScene&) = delete;
    D3dScene& operator=(const D3dScene&) = delete;

    bool ok() const { return device != nullptr; }

    // Binds the target, the depth buffer and the viewport, and clears both.
    void BindAndClear(const float rgba[4]);
    // WaitForTheGpu on the scene's device and context.
    void Finish();

    UINT width;
    UINT height;
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    ID3D11Texture2D* target = nullptr;
    ID3D11RenderTargetView* targetView = nullptr;
    ID3D11Texture2D* depth = nullptr;
    ID3D11DepthStencilView* depthView = nullptr;
    ID3D11Texture2D* staging = nullptr;
};

// Waits until the GPU has finished everything submitted so far on the context
// (an event query), at most kGpuWaitMs; false (and a test failure) otherwise.
inline constexpr ULONGLONG kGpuWaitMs = 20000;
bool WaitForTheGpu(ID3D11Device* device, ID3D11DeviceContext* context);

// The target's pixels as RGBA bytes, rows top first.
struct Image {
    UINT width = 0;
    UINT height = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* At(int x, int y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};
Image ReadTarget(D3dScene& scene);

struct Rgba {
    uint8_t r, g, b, a;
};

// Whether the pixel at (x, y) matches the colour within the tolerance on each of
// R, G and B; the message names the pixel and both colours.
::testing::AssertionResult ColorNear(const Image& image, int x, int y, Rgba expected,
                                     int tolerance = 6);

// How many pixels are within the tolerance of the colour.
int CountColor(const Image& image, Rgba color, int tolerance = 6);

// The object's reference count, read with AddRef and Release.
ULONG RefCount(IUnknown* object);

// The bytes of a buffer, read through a staging copy.
std::vector<uint8_t> ReadBuffer(ID3D11Device* device, ID3D11DeviceContext* context,
                                ID3D11Buffer* buffer);

// Compiles HLSL with the system's compiler; null (and a test failure) on error.
ID3DBlob* CompileHlsl(const char* source, const char* entry, const char* target);
