/*
 * Holds the Direct3D 11 side of the simulator: an offscreen frame, a small room, the box that
 * stands for a hand, and the way back to plain pixels. CreateScene builds the device, targets,
 * pipeline and geometry in that order, and DestroyScene releases them. A picture starts with
 * DrawRoom or ClearFrame, which bind and clear the target, goes on with hands, outlines or axes,
 * and ends with ReadFrame. The draws share one context and its state, so each sets the pipeline it
 * needs. Matrices are row-major and act on column vectors, so the right factor of Multiply applies
 * first.
 */
#include "scene.h"

#include <d3dcompiler.h>

#include <cstring>

namespace {

// The input layout in CreatePipeline names these fields by byte offset, 0, 12 and 24, so a change
// here must be made there and in the shader's input too.
struct SceneVertex {
    float position[3];
    float normal[3];
    float color[4];
};

// Direct3D 11 wants constant buffers in multiples of 16 bytes; this one is 64 + 16 = 80. The order
// must match the cbuffer in the shader below.
struct SceneConstants { // the layout the VR core's hand shader declares too
    float modelViewProjection[16];
    float color[4];
};

// The shader uses normals as they are stored, without the model's turn, so the light on a box does
// not change when the hand is turned. Brightness runs from 0.55 for faces turned away from the
// light to 1.0.
const char kSceneShader[] = R"(
cbuffer SceneConstants : register(b0)
{
    row_major float4x4 gModelViewProjection;
    float4 gColor;
};
struct SceneVertex
{
    float3 position : POSITION;
    float3 normal : NORMAL;
    float4 color : COLOR;
};
struct ScenePixel
{
    float4 position : SV_POSITION;
    float4 color : COLOR;
};
ScenePixel VSMain(SceneVertex input)
{
    ScenePixel output;
    output.position = mul(gModelViewProjection, float4(input.position, 1.0));
    float light = 0.55 + 0.45 * saturate(dot(input.normal, normalize(float3(0.3, 0.8, 0.5))));
    output.color = float4(input.color.rgb * gColor.rgb * light, 1.0);
    return output;
}
float4 PSMain(ScenePixel input) : SV_TARGET
{
    return input.color;
}
)";

// Skips null and clears the pointer, so a second release of the same field does nothing.
template <typename T> void Release(T*& object) {
    if (object != nullptr) {
        object->Release();
        object = nullptr;
    }
}

// Spans the quad from corner along the edges u and v and adds it as two triangles, six vertices
// without indices. The normal is taken as given, not worked out from the edges.
void AddQuad(std::vector<SceneVertex>& out, const float (&corner)[3], const float (&u)[3],
             const float (&v)[3], const float (&normal)[3], const float (&color)[4]) {
    auto at = [&](float a, float b) {
        SceneVertex vertex{};
        for (int i = 0; i < 3; ++i) {
            vertex.position[i] = corner[i] + a * u[i] + b * v[i];
            vertex.normal[i] = normal[i];
        }
        std::memcpy(vertex.color, color, sizeof vertex.color);
        return vertex;
    };
    SceneVertex a = at(0, 0), b = at(1, 0), c = at(1, 1), d = at(0, 1);
    out.insert(out.end(), {a, b, c, a, c, d});
}

// A tiled floor, three walls and a table in front of the player.
std::vector<SceneVertex> BuildRoom() {
    std::vector<SceneVertex> room;
    const float light[4] = {0.78f, 0.74f, 0.66f, 1};
    const float dark[4] = {0.45f, 0.42f, 0.38f, 1};
    // Twelve by twelve tiles of half a metre cover -3 to 3 m both ways.
    for (int i = -6; i < 6; ++i) {
        for (int j = -6; j < 6; ++j) {
            float corner[3] = {i * 0.5f, 0, j * 0.5f};
            AddQuad(room, corner, {0, 0, 0.5f}, {0.5f, 0, 0}, {0, 1, 0},
                    ((i + j) & 1) ? light : dark);
        }
    }
    const float wall[4] = {0.55f, 0.62f, 0.72f, 1};
    const float sideWall[4] = {0.62f, 0.58f, 0.70f, 1};
    // The walls stand ahead at z = -3 and on both sides; the side behind the player stays open.
    AddQuad(room, {-3, 0, -3}, {6, 0, 0}, {0, 3, 0}, {0, 0, 1}, wall);
    AddQuad(room, {-3, 0, 3}, {0, 0, -6}, {0, 3, 0}, {1, 0, 0}, sideWall);
    AddQuad(room, {3, 0, -3}, {0, 0, 6}, {0, 3, 0}, {-1, 0, 0}, sideWall);
    const float wood[4] = {0.55f, 0.36f, 0.20f, 1};
    // The table top lies at 0.9 m and reaches from z = -0.2 to -0.8, under the hands at 1.16 m.
    AddQuad(room, {-0.6f, 0.9f, -0.2f}, {0, 0, -0.6f}, {1.2f, 0, 0}, {0, 1, 0}, wood);
    AddQuad(room, {-0.6f, 0.0f, -0.2f}, {1.2f, 0, 0}, {0, 0.9f, 0}, {0, 0, 1}, wood);
    return room;
}

// The unit box [-0.5, 0.5]^3, four vertices a face, 36 indices.
void BuildBox(std::vector<SceneVertex>& vertices, std::vector<uint16_t>& indices) {
    const float grey[4] = {0.72f, 0.72f, 0.76f, 1};
    // Per face: the normal, then two edge directions whose cross product is that normal, which
    // keeps the winding the same on all six.
    const float faces[6][3][3] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}};
    for (const auto& face : faces) {
        // Faces share no vertices, since each needs its own normal, which makes 24. The third face
        // starts at 8 and gets the indices 8, 9, 10, 8, 10, 11.
        uint16_t first = static_cast<uint16_t>(vertices.size());
        for (int k = 0; k < 4; ++k) {
            // Walks around the face as (-, -), (+, -), (+, +), (-, +), so the two triangles meet
            // on the diagonal.
            float a = (k == 1 || k == 2) ? 0.5f : -0.5f;
            float b = (k >= 2) ? 0.5f : -0.5f;
            SceneVertex vertex{};
            for (int i = 0; i < 3; ++i) {
                vertex.position[i] = 0.5f * face[0][i] + a * face[1][i] + b * face[2][i];
                vertex.normal[i] = face[0][i];
            }
            std::memcpy(vertex.color, grey, sizeof grey);
            vertices.push_back(vertex);
        }
        indices.insert(indices.end(), {first, uint16_t(first + 1), uint16_t(first + 2), first,
                                       uint16_t(first + 2), uint16_t(first + 3)});
    }
}

bool CreateBuffer(ID3D11Device* device, const void* data, UINT size, UINT bind,
                  ID3D11Buffer** buffer) {
    // An immutable buffer takes its contents at creation and cannot be changed later, so new
    // values need a new buffer.
    D3D11_BUFFER_DESC desc = {size, D3D11_USAGE_IMMUTABLE, bind, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA initial = {data, 0, 0};
    return SUCCEEDED(device->CreateBuffer(&desc, &initial, buffer));
}

bool Compile(const char* entry, const char* target, ID3DBlob** code, std::string& error) {
    ID3DBlob* messages = nullptr;
    // The size leaves out the string's closing zero. On success the caller owns the code blob.
    HRESULT hr = D3DCompile(kSceneShader, sizeof kSceneShader - 1, nullptr, nullptr, nullptr, entry,
                            target, 0, 0, code, &messages);
    if (FAILED(hr)) {
        error =
            "scene shader: " +
            std::string(messages != nullptr ? static_cast<const char*>(messages->GetBufferPointer())
                                            : "compilation failed");
    }
    // The compiler can return messages with a successful result as well, so they are released
    // either way.
    Release(messages);
    return SUCCEEDED(hr);
}

// One description is altered from texture to texture, so the order of the assignments counts. When
// a step fails the later ones are skipped, and what was made stays in scene for DestroyScene.
bool CreateTargets(Scene& scene, std::string& error) {
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = scene.width;
    desc.Height = scene.height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET;
    bool ok = SUCCEEDED(scene.device->CreateTexture2D(&desc, nullptr, &scene.colorTarget)) &&
              SUCCEEDED(scene.device->CreateRenderTargetView(scene.colorTarget, nullptr,
                                                             &scene.colorView));
    // A staging texture may have no bind flags and is the kind the CPU can read. Size and format
    // stay those of the colour target, as CopyResource requires.
    desc.BindFlags = 0;
    desc.Usage = D3D11_USAGE_STAGING;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ok = ok && SUCCEEDED(scene.device->CreateTexture2D(&desc, nullptr, &scene.readback));
    desc.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.CPUAccessFlags = 0;
    desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
    ok = ok && SUCCEEDED(scene.device->CreateTexture2D(&desc, nullptr, &scene.depthTarget)) &&
         SUCCEEDED(
             scene.device->CreateDepthStencilView(scene.depthTarget, nullptr, &scene.depthView));
    if (!ok) {
        error = "could not create the offscreen frame";
    }
    return ok;
}

bool CreatePipeline(Scene& scene, std::string& error) {
    ID3DBlob* vertexCode = nullptr;
    ID3DBlob* pixelCode = nullptr;
    bool ok = Compile("VSMain", "vs_5_0", &vertexCode, error) &&
              Compile("PSMain", "ps_5_0", &pixelCode, error);
    const D3D11_INPUT_ELEMENT_DESC layout[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"COLOR", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 24, D3D11_INPUT_PER_VERTEX_DATA, 0}};
    ok =
        ok &&
        SUCCEEDED(scene.device->CreateVertexShader(vertexCode->GetBufferPointer(),
                                                   vertexCode->GetBufferSize(), nullptr,
                                                   &scene.vertexShader)) &&
        SUCCEEDED(scene.device->CreatePixelShader(pixelCode->GetBufferPointer(),
                                                  pixelCode->GetBufferSize(), nullptr,
                                                  &scene.pixelShader)) &&
        SUCCEEDED(scene.device->CreateInputLayout(layout, 3, vertexCode->GetBufferPointer(),
                                                  vertexCode->GetBufferSize(), &scene.inputLayout));
    Release(vertexCode);
    Release(pixelCode);
    D3D11_RASTERIZER_DESC raster = {};
    raster.FillMode = D3D11_FILL_SOLID;
    // Without culling, both sides of the room's quads and of the box are visible whatever their
    // winding.
    raster.CullMode = D3D11_CULL_NONE;
    raster.DepthClipEnable = TRUE;
    D3D11_DEPTH_STENCIL_DESC depth = {};
    depth.DepthEnable = TRUE;
    depth.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
    depth.DepthFunc = D3D11_COMPARISON_LESS;
    D3D11_RASTERIZER_DESC wireframe = raster;
    wireframe.FillMode = D3D11_FILL_WIREFRAME;
    ok = ok && SUCCEEDED(scene.device->CreateRasterizerState(&raster, &scene.rasterizer)) &&
         SUCCEEDED(scene.device->CreateRasterizerState(&wireframe, &scene.wireframe)) &&
         SUCCEEDED(scene.device->CreateDepthStencilState(&depth, &scene.depthState));
    // Keeps the compiler's message when there is one; error should be empty on entry for the
    // general text to appear.
    if (!ok && error.empty()) {
        error = "could not create the scene's shaders and states";
    }
    return ok;
}

bool CreateGeometry(Scene& scene, std::string& error) {
    std::vector<SceneVertex> room = BuildRoom();
    std::vector<SceneVertex> box;
    std::vector<uint16_t> boxIndices;
    BuildBox(box, boxIndices);
    scene.roomVertexCount = static_cast<UINT>(room.size());
    const float red[4] = {0.95f, 0.2f, 0.2f, 1}, green[4] = {0.2f, 0.9f, 0.2f, 1},
                blue[4] = {0.3f, 0.5f, 1.0f, 1};
    const float* colors[3] = {red, green, blue};
    std::vector<SceneVertex> axes;
    for (int axis = 0; axis < 3; ++axis) {
        // Two vertices an axis, the origin and a point 10 cm out, make the six that DrawAxes draws
        // as three lines.
        for (float length : {0.0f, 0.1f}) {
            SceneVertex vertex{{0, 0, 0}, {0.3f, 0.8f, 0.5f}, {}}; // a normal lit in full
            vertex.position[axis] = length;
            std::memcpy(vertex.color, colors[axis], sizeof vertex.color);
            axes.push_back(vertex);
        }
    }
    bool ok = CreateBuffer(scene.device, room.data(), UINT(room.size() * sizeof(SceneVertex)),
                           D3D11_BIND_VERTEX_BUFFER, &scene.roomVertices) &&
              CreateBuffer(scene.device, axes.data(), UINT(axes.size() * sizeof(SceneVertex)),
                           D3D11_BIND_VERTEX_BUFFER, &scene.axisVertices) &&
              CreateBuffer(scene.device, box.data(), UINT(box.size() * sizeof(SceneVertex)),
                           D3D11_BIND_VERTEX_BUFFER, &scene.boxVertices) &&
              CreateBuffer(scene.device, boxIndices.data(), UINT(boxIndices.size() * 2),
                           D3D11_BIND_INDEX_BUFFER, &scene.boxIndices);
    if (!ok) {
        error = "could not create the scene's geometry";
    }
    return ok;
}

// One immutable constant buffer a draw, as the VR core does.
void BindConstants(Scene& scene, const Matrix& modelViewProjection, const float (&color)[4]) {
    SceneConstants constants{};
    std::memcpy(constants.modelViewProjection, modelViewProjection.m, 64);
    std::memcpy(constants.color, color, 16);
    ID3D11Buffer* buffer = nullptr;
    if (CreateBuffer(scene.device, &constants, sizeof constants, D3D11_BIND_CONSTANT_BUFFER,
                     &buffer)) {
        scene.context->VSSetConstantBuffers(0, 1, &buffer);
        // The context holds its own reference while the buffer is bound, so ours can go at once.
        buffer->Release();
    }
}

// Sets the state for solid, depth-tested triangles but no index buffer, target or viewport.
// Callers that want lines or wireframe change the state after this call, as it would undo changes
// made before. The context is passed separately because NativeHandDraw takes it from the core
// object.
void BindScenePipeline(Scene& scene, ID3D11DeviceContext* context, ID3D11Buffer* vertices) {
    UINT stride = sizeof(SceneVertex);
    UINT offset = 0;
    context->IASetInputLayout(scene.inputLayout);
    context->IASetVertexBuffers(0, 1, &vertices, &stride, &offset);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context->VSSetShader(scene.vertexShader, nullptr, 0);
    context->PSSetShader(scene.pixelShader, nullptr, 0);
    context->RSSetState(scene.rasterizer);
    context->OMSetDepthStencilState(scene.depthState, 0);
}

} // namespace

bool CreateScene(Scene& scene, UINT width, UINT height, std::string& error) {
    scene.width = width;
    scene.height = height;
    // Level 11_0 is the one level asked for; the shader targets vs_5_0 and ps_5_0 need it.
    D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1,
                                   D3D11_SDK_VERSION, &scene.device, nullptr, &scene.context);
    if (FAILED(hr)) {
        error = "no Direct3D 11 device (under Wine, run on an X display, e.g. xvfb-run)";
        return false;
    }
    if (!CreateTargets(scene, error) || !CreatePipeline(scene, error) ||
        !CreateGeometry(scene, error)) {
        // Objects made before the failure remain in scene and are left to DestroyScene.
        return false;
    }
    // The player's eyes, looking down at their hands over the table.
    Matrix projection = Perspective(50.0f, float(width) / float(height), 0.05f, 20.0f);
    // The eye is at (0, 1.45, -0.02), so the world is moved by the opposite of that and then
    // pitched by 38 degrees.
    Matrix view = Multiply(RotationX(38.0f), Translation(0.0f, -1.45f, 0.02f));
    scene.viewProjection = Multiply(projection, view);
    return true;
}

void DestroyScene(Scene& scene) {
    if (scene.context != nullptr) {
        // Unbinds everything first, so the context no longer holds references to the objects
        // released below. The context and the device go last.
        scene.context->ClearState();
    }
    Release(scene.axisVertices);
    Release(scene.boxIndices);
    Release(scene.boxVertices);
    Release(scene.roomVertices);
    Release(scene.depthState);
    Release(scene.wireframe);
    Release(scene.rasterizer);
    Release(scene.inputLayout);
    Release(scene.pixelShader);
    Release(scene.vertexShader);
    Release(scene.readback);
    Release(scene.depthView);
    Release(scene.depthTarget);
    Release(scene.colorView);
    Release(scene.colorTarget);
    Release(scene.context);
    Release(scene.device);
}

void PlaceCoreContext(CoreObject& core, ID3D11DeviceContext* context) {
    // Zeroes the whole object before the pointer goes in; the other order would wipe it out. No
    // reference is added, so the context must outlive the core object.
    std::memset(core.bytes, 0, sizeof core.bytes);
    // NativeHandDraw reads the pointer back from this same offset, so change both together.
    std::memcpy(core.bytes + 6064, &context, sizeof context);
}

// Starts a new frame: it sets the full viewport again, which matters after the sheet's panels, and
// clears what was drawn before.
void DrawRoom(Scene& scene) {
    const float sky[4] = {0.16f, 0.18f, 0.22f, 1};
    const float white[4] = {1, 1, 1, 1};
    ID3D11DeviceContext* context = scene.context;
    context->OMSetRenderTargets(1, &scene.colorView, scene.depthView);
    D3D11_VIEWPORT viewport = {0, 0, float(scene.width), float(scene.height), 0, 1};
    context->RSSetViewports(1, &viewport);
    context->ClearRenderTargetView(scene.colorView, sky);
    context->ClearDepthStencilView(scene.depthView, D3D11_CLEAR_DEPTH, 1.0f, 0);
    BindScenePipeline(scene, context, scene.roomVertices);
    BindConstants(scene, scene.viewProjection, white);
    context->Draw(scene.roomVertexCount, 0);
}

// Fits the hand draw slot that PrepareCore fills. drawArg must be the address of a Scene, and the
// box's index buffer must already be bound, because the function draws with indices but does not
// bind them.
void __cdecl NativeHandDraw(void* coreObject, const float* palm, const float* viewProj,
                            uintptr_t drawArg) {
    Scene& scene = *reinterpret_cast<Scene*>(drawArg);
    ID3D11DeviceContext* context = nullptr;
    std::memcpy(&context, static_cast<uint8_t*>(coreObject) + 6064, sizeof context);
    Matrix palmMatrix;
    Matrix viewProjection;
    std::memcpy(palmMatrix.m, palm, 64);
    std::memcpy(viewProjection.m, viewProj, 64);
    // Ones leave the grey of the box's own vertices unchanged.
    const float grey[4] = {1, 1, 1, 1};
    BindScenePipeline(scene, context, scene.boxVertices);
    // Palm space goes to the world first and then to the screen.
    BindConstants(scene, Multiply(viewProjection, palmMatrix), grey);
    context->DrawIndexed(36, 0, 0);
}

void DrawPlaceholderHand(Scene& scene, CoreObject& core, const Matrix& palm) {
    scene.context->IASetIndexBuffer(scene.boxIndices, DXGI_FORMAT_R16_UINT, 0);
    NativeHandDraw(&core, palm.m, scene.viewProjection.m, reinterpret_cast<uintptr_t>(&scene));
}

void OutlinePlaceholderHand(Scene& scene, const Matrix& palm) {
    OutlinePlaceholderHand(scene, palm, scene.viewProjection);
}

void OutlinePlaceholderHand(Scene& scene, const Matrix& palm, const Matrix& viewProjection) {
    const float yellow[4] = {1.0f, 0.9f, 0.1f, 1};
    BindScenePipeline(scene, scene.context, scene.boxVertices);
    // These two calls must follow BindScenePipeline, which sets the solid states.
    scene.context->RSSetState(scene.wireframe);
    // Null selects Direct3D's default state, which still tests and writes depth: lines behind
    // something already drawn stay hidden unless the depth is cleared first.
    scene.context->OMSetDepthStencilState(nullptr, 0);
    scene.context->IASetIndexBuffer(scene.boxIndices, DXGI_FORMAT_R16_UINT, 0);
    BindConstants(scene, Multiply(viewProjection, palm), yellow);
    scene.context->DrawIndexed(36, 0, 0);
}

// Clears the whole frame whatever the viewport is, and leaves the viewport alone, so SetViewport
// has to follow before drawing.
void ClearFrame(Scene& scene) {
    const float background[4] = {0.16f, 0.18f, 0.22f, 1};
    scene.context->OMSetRenderTargets(1, &scene.colorView, scene.depthView);
    scene.context->ClearRenderTargetView(scene.colorView, background);
    scene.context->ClearDepthStencilView(scene.depthView, D3D11_CLEAR_DEPTH, 1.0f, 0);
}

void SetViewport(Scene& scene, float x, float y, float width, float height) {
    D3D11_VIEWPORT viewport = {x, y, width, height, 0, 1};
    scene.context->RSSetViewports(1, &viewport);
}

void DrawAxes(Scene& scene, const Matrix& viewProjection) {
    const float white[4] = {1, 1, 1, 1};
    BindScenePipeline(scene, scene.context, scene.axisVertices);
    // Replaces the triangle list just set; the six vertices are read as three pairs.
    scene.context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_LINELIST);
    scene.context->OMSetDepthStencilState(nullptr, 0);
    // No model matrix is involved, so the axes start at the origin of the space that
    // viewProjection maps from.
    BindConstants(scene, viewProjection, white);
    scene.context->Draw(6, 0);
}

std::vector<uint8_t> ReadFrame(Scene& scene) {
    std::vector<uint8_t> pixels(size_t(scene.width) * scene.height * 4);
    // The colour target itself cannot be mapped, so it is copied to the staging texture; Map then
    // waits until the GPU has finished.
    scene.context->CopyResource(scene.readback, scene.colorTarget);
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    if (SUCCEEDED(scene.context->Map(scene.readback, 0, D3D11_MAP_READ, 0, &mapped))) {
        // The driver may pad rows, so RowPitch can exceed width * 4. Copying row by row drops the
        // padding and gives the tight rows, top one first, that WritePng expects.
        for (UINT row = 0; row < scene.height; ++row) {
            std::memcpy(pixels.data() + size_t(row) * scene.width * 4,
                        static_cast<uint8_t*>(mapped.pData) + size_t(row) * mapped.RowPitch,
                        size_t(scene.width) * 4);
        }
        scene.context->Unmap(scene.readback, 0);
    }
    // If mapping failed, the result has its full size but holds zeros.
    return pixels;
}
