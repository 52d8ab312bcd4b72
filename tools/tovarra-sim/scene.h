#pragma once
#include "matrix.h"

#include <d3d11.h>

#include <cstdint>
#include <string>
#include <vector>

// The stand-in for the game's and the VR core's rendering: an offscreen frame
// with a simple room, and the VR core's own placeholder hands drawn by its
// hand-draw routine.
struct Scene {
    UINT width = 0;
    UINT height = 0;
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    ID3D11Texture2D* colorTarget = nullptr;
    ID3D11RenderTargetView* colorView = nullptr;
    ID3D11Texture2D* depthTarget = nullptr;
    ID3D11DepthStencilView* depthView = nullptr;
    ID3D11Texture2D* readback = nullptr;
    ID3D11VertexShader* vertexShader = nullptr;
    ID3D11PixelShader* pixelShader = nullptr;
    ID3D11InputLayout* inputLayout = nullptr;
    ID3D11RasterizerState* rasterizer = nullptr;
    ID3D11RasterizerState* wireframe = nullptr;
    ID3D11DepthStencilState* depthState = nullptr;
    ID3D11Buffer* roomVertices = nullptr;
    UINT roomVertexCount = 0;
    ID3D11Buffer* boxVertices = nullptr; // the placeholder hand: a box
    ID3D11Buffer* boxIndices = nullptr;  // its 36 16-bit indices
    ID3D11Buffer* axisVertices = nullptr; // X, Y and Z from the origin, 0.1 long
    Matrix viewProjection{};
};

// The VR core object that RenderRealHand receives: the device context at 6064,
// and the two hand objects inside it.
struct CoreObject {
    uint8_t bytes[8192];
};
inline constexpr size_t kLeftHandObjectOffset = 5000;
inline constexpr size_t kRightHandObjectOffset = 6000;

bool CreateScene(Scene& scene, UINT width, UINT height, std::string& error);
void DestroyScene(Scene& scene);

void PlaceCoreContext(CoreObject& core, ID3D11DeviceContext* context);

// Clears the frame and draws the room.
void DrawRoom(Scene& scene);

// The VR core's native hand-draw routine: draws the placeholder box with the
// palm transform through the context at core offset 6064, with whatever index
// buffer is bound, and leaves its constant buffer bound in vertex slot 0.
// drawArg is the Scene.
void __cdecl NativeHandDraw(void* coreObject, const float* palm, const float* viewProj,
                            uintptr_t drawArg);

// What the VR core does when it draws a hand itself.
void DrawPlaceholderHand(Scene& scene, CoreObject& core, const Matrix& palm);

// The placeholder's edges on top of the frame, to show where the VR core's hand is.
void OutlinePlaceholderHand(Scene& scene, const Matrix& palm);
void OutlinePlaceholderHand(Scene& scene, const Matrix& palm, const Matrix& viewProjection);

// Clears the whole frame to the background without the room.
void ClearFrame(Scene& scene);
// Draws into this rectangle of the frame from now on.
void SetViewport(Scene& scene, float x, float y, float width, float height);
// The three axes from the origin on top of the frame: X red, Y green, Z blue.
void DrawAxes(Scene& scene, const Matrix& viewProjection);

// The frame as RGBA rows, top row first.
std::vector<uint8_t> ReadFrame(Scene& scene);
