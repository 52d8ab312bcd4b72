/*
 * Starts InitHandRenderer on a real D3D11 device behind a FaultyDevice and checks what it leaves
 * in gHandRenderer, the two global hand meshes, the GPU objects and the log. The wrapper keeps the
 * descriptors passed to it and can be told to fail a chosen call, while buffers and textures are
 * read back to compare their bytes. Hand files must be written before the renderer is started,
 * since the hands are loaded first, then the shaders compiled, then the device objects made. Tests
 * that swap the global shader compiler put the saved one back, and those that release the shared
 * objects reset gHandRenderer, because ReleaseRendererObjects leaves its pointers as they were.
 */
#include "renderer_fixture.h"
#include "test_hands.h"

#include "config/hand_settings.h"
#include "hands/hand_meshes.h"
#include "hands/thumb_pose.h"
#include "render/renderer_release.h"
#include "render/renderer_init.h"
#include "render/renderer_state.h"
#include "render/shader_compiler.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <ostream>
#include <cstring>
#include <string>
#include <vector>

// InitHandRenderer on a real device: every object as described, the thumb
// posed before the vertex buffers, the device kept only on success; the unload
// releases the twelve references in their order.

namespace {

class RendererInit : public RendererFixture {};

// Turns vertices or indices into the byte vector that ReadBuffer is compared with. The size is in
// bytes, not elements, so callers multiply by 20 for a vertex and by 4 for an index.
std::vector<uint8_t> BytesOf(const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
}

// Reads a texture back as tightly packed rows. An immutable texture cannot be mapped, so it is
// copied into a staging twin first. Four bytes per texel and a single mip level are assumed; a
// failed Map returns an empty vector, which then fails the caller's comparison. The view's own
// reference is left alone.
std::vector<uint8_t> TextureBytes(D3dScene& scene, ID3D11ShaderResourceView* view) {
    ID3D11Resource* resource = nullptr;
    view->GetResource(&resource);
    ID3D11Texture2D* texture = nullptr;
    resource->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&texture));
    // QueryInterface took a reference of its own, so the one from GetResource can go at once.
    resource->Release();
    D3D11_TEXTURE2D_DESC desc = {};
    texture->GetDesc(&desc);
    // Size and format must stay equal for CopyResource; a staging texture may have no bind flags
    // and needs CPU read access to be mapped.
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ID3D11Texture2D* staging = nullptr;
    scene.device->CreateTexture2D(&desc, nullptr, &staging);
    scene.context->CopyResource(staging, texture);
    std::vector<uint8_t> bytes;
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    // Without the do-not-wait flag, Map blocks until the copy has finished, so no separate wait is
    // needed.
    if (SUCCEEDED(scene.context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
        for (UINT y = 0; y < desc.Height; ++y) {
            // The driver may pad rows. At width 13 a row holds 52 bytes of texels, but the next
            // one starts RowPitch bytes on, so only the first 52 are taken from each.
            const uint8_t* row = static_cast<const uint8_t*>(mapped.pData) + y * mapped.RowPitch;
            bytes.insert(bytes.end(), row, row + desc.Width * 4);
        }
        scene.context->Unmap(staging, 0);
    }
    staging->Release();
    texture->Release();
    return bytes;
}

TEST_F(RendererInit, MakesEveryObjectAsDescribedAndKeepsTheDevice) {
    WriteHands(ThumbHand(true), ThumbHand(false));
    // The net count is compared, not addRefs alone, so references taken and returned during the
    // initialisation do not matter.
    const int refsBefore = device->addRefs - device->releases;
    ASSERT_TRUE(InitHandRenderer(device.get()));
    EXPECT_TRUE(gHandRenderer.initAttempted);
    EXPECT_TRUE(gHandRenderer.initialized);
    EXPECT_EQ(gHandRenderer.device, device.get());
    EXPECT_EQ(device->addRefs - device->releases, refsBefore + 1) << "one reference of its own";
    EXPECT_NE(gHandRenderer.vertexShader, nullptr);
    EXPECT_NE(gHandRenderer.pixelShader, nullptr);
    EXPECT_NE(gHandRenderer.inputLayout, nullptr);

    ASSERT_EQ(device->samplerDescs.size(), 1u);
    // Fields not named here are expected to be zero, among them MinLOD, the LOD bias and the
    // border colour. All members are four bytes wide, so there is no padding to upset the memcmp
    // below.
    D3D11_SAMPLER_DESC sampler = {};
    sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
    sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    sampler.MaxLOD = FLT_MAX;
    EXPECT_EQ(std::memcmp(&device->samplerDescs[0], &sampler, sizeof sampler), 0);

    ASSERT_EQ(device->layoutDescs.size(), 1u);
    const auto& layout = device->layoutDescs[0];
    ASSERT_EQ(layout.size(), 2u);
    EXPECT_STREQ(layout[0].SemanticName, "POSITION");
    EXPECT_EQ(layout[0].SemanticIndex, 0u);
    EXPECT_EQ(layout[0].Format, DXGI_FORMAT_R32G32B32_FLOAT);
    EXPECT_EQ(layout[0].InputSlot, 0u);
    EXPECT_EQ(layout[0].AlignedByteOffset, 0u);
    EXPECT_EQ(layout[0].InputSlotClass, D3D11_INPUT_PER_VERTEX_DATA);
    EXPECT_EQ(layout[0].InstanceDataStepRate, 0u);
    EXPECT_STREQ(layout[1].SemanticName, "TEXCOORD");
    EXPECT_EQ(layout[1].SemanticIndex, 0u);
    EXPECT_EQ(layout[1].Format, DXGI_FORMAT_R32G32_FLOAT);
    EXPECT_EQ(layout[1].InputSlot, 0u);
    // The position's three floats fill bytes 0 to 11. With the two floats of the texture
    // coordinate, a vertex comes to the 20 bytes used for the buffer sizes below.
    EXPECT_EQ(layout[1].AlignedByteOffset, 12u);
    EXPECT_EQ(layout[1].InputSlotClass, D3D11_INPUT_PER_VERTEX_DATA);

    // The zero index buffer, then each hand's vertex and index buffers.
    const UINT vertexBytes = 7 * 20, indexBytes = 9 * 4;
    // ThumbHand has seven vertices, which make 140 bytes, and nine 32-bit indices, which make 36.
    // These counts are written out by hand, so a change to that mesh has to be made here too.
    // Entries are compared by position, which checks the order of creation as well as the sizes.
    const UINT sizes[5] = {72, vertexBytes, indexBytes, vertexBytes, indexBytes};
    const UINT binds[5] = {D3D11_BIND_INDEX_BUFFER, D3D11_BIND_VERTEX_BUFFER,
                           D3D11_BIND_INDEX_BUFFER, D3D11_BIND_VERTEX_BUFFER,
                           D3D11_BIND_INDEX_BUFFER};
    ASSERT_EQ(device->bufferDescs.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        const D3D11_BUFFER_DESC& desc = device->bufferDescs[i];
        EXPECT_EQ(desc.ByteWidth, sizes[i]) << i;
        EXPECT_EQ(desc.Usage, D3D11_USAGE_IMMUTABLE) << i;
        EXPECT_EQ(desc.BindFlags, binds[i]) << i;
        EXPECT_EQ(desc.CPUAccessFlags, 0u) << i;
        EXPECT_EQ(desc.MiscFlags, 0u) << i;
        EXPECT_EQ(desc.StructureByteStride, 0u) << i;
    }
    EXPECT_EQ(ReadBuffer(scene.device, scene.context, gHandRenderer.zeroIndexBuffer),
              std::vector<uint8_t>(72, 0));

    ASSERT_EQ(device->textureDescs.size(), 2u);
    for (const D3D11_TEXTURE2D_DESC& desc : device->textureDescs) {
        EXPECT_EQ(desc.Width, 8u);
        EXPECT_EQ(desc.Height, 8u);
        EXPECT_EQ(desc.MipLevels, 1u);
        EXPECT_EQ(desc.ArraySize, 1u);
        EXPECT_EQ(desc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
        EXPECT_EQ(desc.SampleDesc.Count, 1u);
        EXPECT_EQ(desc.SampleDesc.Quality, 0u);
        EXPECT_EQ(desc.Usage, D3D11_USAGE_IMMUTABLE);
        EXPECT_EQ(desc.BindFlags, UINT(D3D11_BIND_SHADER_RESOURCE));
        EXPECT_EQ(desc.CPUAccessFlags, 0u);
        EXPECT_EQ(desc.MiscFlags, 0u);
    }
    // Vertices are compared with the mesh's own copy, which stays in memory. Indices and pixels
    // are compared with a freshly built hand, because the loaded mesh no longer has them.
    for (bool left : {true, false}) {
        const HandMesh written = ThumbHand(left);
        const HandMesh& mesh = left ? gLeftHandMesh : gRightHandMesh;
        EXPECT_EQ(ReadBuffer(scene.device, scene.context, mesh.vertexBuffer),
                  BytesOf(mesh.vertices.data(), mesh.vertices.size() * 20));
        EXPECT_EQ(ReadBuffer(scene.device, scene.context, mesh.indexBuffer),
                  BytesOf(written.indices.data(), written.indices.size() * 4));
        EXPECT_EQ(TextureBytes(scene, mesh.textureView), written.pixels);
        // The GPU holds them: the mesh gives its copies back and keeps the count.
        EXPECT_EQ(mesh.indexCount, written.indices.size());
        // Capacity is checked instead of size, since a vector that was only cleared would be empty
        // and still hold its memory.
        EXPECT_EQ(mesh.indices.capacity(), 0u);
        EXPECT_EQ(mesh.pixels.capacity(), 0u);
        EXPECT_EQ(mesh.restVertices.size(), written.vertices.size()) << "kept for the thumb pose";
    }
    // The whole log is compared, so one extra line fails the test. No INI text was given, so these
    // are the default settings.
    EXPECT_EQ(Lines(), std::vector<std::string>{
                           "Vesk hand renderer initialized. scale=1.000 "
                           "offset=(-0.0550, 0.0000, 0.0000) rotation=(0.00, 90.00, 0.00) "
                           "thumb=(0.0000, 0.0000, 0.0000) angle=0.0"});
}

// A texture that is not square and not a power of two, every texel its own
// colour: width and height, the row pitch and the texel order all show.
HandMesh OddTextureHand(bool left) {
    HandMesh mesh = ThumbHand(left);
    mesh.width = 13;
    mesh.height = 6;
    mesh.pixels.clear();
    for (uint32_t y = 0; y < mesh.height; ++y) {
        for (uint32_t x = 0; x < mesh.width; ++x) {
            // No channel wraps: at x = 12, y = 5 the left hand has red 228, green 205 and blue 63,
            // and the right hand red 235. Red tells the columns apart and green the rows. Left
            // reds are multiples of 19 and right reds lie 7 above one, so swapped hands show as
            // well.
            mesh.pixels.insert(mesh.pixels.end(), {uint8_t(x * 19 + (left ? 0 : 7)),
                                                   uint8_t(y * 41), uint8_t(x * y + 3), 255});
        }
    }
    return mesh;
}

TEST_F(RendererInit, TheTextureHoldsEveryTexelOfANonSquareImageInItsPlace) {
    WriteHands(OddTextureHand(true), OddTextureHand(false));
    ASSERT_TRUE(InitHandRenderer(device.get()));
    ASSERT_EQ(device->textureDescs.size(), 2u);
    for (bool left : {true, false}) {
        // The left hand's texture is made first, so its descriptor is entry 0.
        const D3D11_TEXTURE2D_DESC& desc = device->textureDescs[left ? 0 : 1];
        EXPECT_EQ(desc.Width, 13u);
        EXPECT_EQ(desc.Height, 6u);
        const HandMesh& mesh = left ? gLeftHandMesh : gRightHandMesh;
        EXPECT_EQ(TextureBytes(scene, mesh.textureView), OddTextureHand(left).pixels);
    }
}

// The expected vertices come from PoseThumbWith itself. What is checked is that the INI's four
// values reach it with the right sign for each side, 1 for left and -1 for right, and that the
// posed result is what gets uploaded; the geometry of the pose is not examined here.
TEST_F(RendererInit, PosesBothThumbsBeforeMakingTheVertexBuffers) {
    WriteHands(ThumbHand(true), ThumbHand(false),
               "[Hands]\r\nThumbAngleOffset=30\r\nThumbOffsetX=0.02\r\nThumbOffsetY=-0.01\r\n"
               "ThumbOffsetZ=0.015\r\n");
    ASSERT_TRUE(InitHandRenderer(device.get()));
    for (bool left : {true, false}) {
        HandMesh expected = ThumbHand(left);
        PoseThumbWith(expected, left ? 1.0f : -1.0f, 30.0f, 0.02f, -0.01f, 0.015f);
        HandMesh& mesh = left ? gLeftHandMesh : gRightHandMesh;
        ASSERT_EQ(mesh.vertices.size(), expected.vertices.size());
        EXPECT_EQ(std::memcmp(mesh.vertices.data(), expected.vertices.data(),
                              expected.vertices.size() * 20),
                  0);
        // Guards against a pose that moves nothing, which would let the comparisons around it pass
        // without proving anything.
        EXPECT_NE(std::memcmp(mesh.vertices.data(), mesh.restVertices.data(), 7 * 20), 0);
        EXPECT_EQ(ReadBuffer(scene.device, scene.context, mesh.vertexBuffer),
                  BytesOf(expected.vertices.data(), expected.vertices.size() * 20));
    }
}

TEST_F(RendererInit, AFailingRightTextureKeepsWhatWasMadeUntilTheUnload) {
    WriteHands(ThumbHand(true), ThumbHand(false));
    scene.Finish();
    // D3D11 objects keep their device referenced, so an object left over at the end would show as
    // a higher count. Finish comes before both readings, so that they are taken in the same state.
    const ULONG before = RefCount(scene.device);
    device->failMethod = "CreateTexture2D";
    // The first CreateTexture2D call is the left hand's and succeeds; the second is the right
    // hand's. Its vertex and index buffers are made before it, which is why they are expected to
    // exist below.
    device->failOnCall = 2;
    EXPECT_FALSE(InitHandRenderer(device.get()));
    EXPECT_TRUE(gHandRenderer.initAttempted);
    EXPECT_FALSE(gHandRenderer.initialized);
    EXPECT_EQ(gHandRenderer.device, nullptr);
    EXPECT_EQ(device->addRefs, device->releases);
    EXPECT_NE(gHandRenderer.zeroIndexBuffer, nullptr);
    EXPECT_NE(gHandRenderer.sampler, nullptr);
    EXPECT_NE(gLeftHandMesh.vertexBuffer, nullptr);
    EXPECT_NE(gLeftHandMesh.indexBuffer, nullptr);
    EXPECT_NE(gLeftHandMesh.textureView, nullptr);
    EXPECT_NE(gRightHandMesh.vertexBuffer, nullptr);
    EXPECT_NE(gRightHandMesh.indexBuffer, nullptr);
    EXPECT_EQ(gRightHandMesh.textureView, nullptr);
    EXPECT_EQ(Lines(),
              std::vector<std::string>{"Could not create the Vesk hand buffers or texture."});

    // The release has to cope with a half-built state: the right texture view and the device are
    // null here, the other objects are not.
    ReleaseRendererObjects();
    for (HandMesh* mesh : {&gLeftHandMesh, &gRightHandMesh}) {
        EXPECT_EQ(mesh->vertexBuffer, nullptr);
        EXPECT_EQ(mesh->indexBuffer, nullptr);
        EXPECT_EQ(mesh->textureView, nullptr);
    }
    gHandRenderer = HandRenderer{}; // released, not cleared
    scene.Finish();
    EXPECT_EQ(RefCount(scene.device), before);
}

// One way of being without D3DCompile. The flag decides whether the library's handle is null or
// valid, and that alone selects which message is expected as the whole log.
struct MissingCompilerCase {
    const char* name;
    bool libraryLoaded; // loaded, without D3DCompile
    const char* line;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the struct. Failures then show the case's name instead of raw bytes.
void PrintTo(const MissingCompilerCase& c, std::ostream* out) {
    *out << c.name;
}

class MissingCompiler : public RendererFixture,
                        public ::testing::WithParamInterface<MissingCompilerCase> {};

TEST_P(MissingCompiler, FailsWithItsOneLineAndCreatesNothing) {
    WriteHands(ThumbHand(true), ThumbHand(false));
    const ShaderCompiler saved = gShaderCompiler;
    HMODULE some = GetModuleHandleW(L"kernel32.dll"); // stands for a library without the export
    // Marked as resolved, so that GetShaderCompiler accepts the null function as the result of a
    // finished lookup and does not find the real compiler.
    gShaderCompiler = ShaderCompiler{true, GetParam().libraryLoaded ? some : nullptr, nullptr};
    EXPECT_FALSE(InitHandRenderer(device.get()));
    gShaderCompiler = saved;
    EXPECT_TRUE(gHandRenderer.initAttempted);
    EXPECT_FALSE(gHandRenderer.initialized);
    EXPECT_FALSE(gLeftHandMesh.vertices.empty()) << "the hands were loaded first";
    // Compiling comes before every creation call, so a failure at this stage leaves nothing on the
    // device to release.
    EXPECT_EQ(device->CreationCalls(), 0);
    EXPECT_EQ(Lines(), std::vector<std::string>{GetParam().line});
}

INSTANTIATE_TEST_SUITE_P(
    BothWays, MissingCompiler,
    ::testing::Values(
        MissingCompilerCase{"NotLoaded", false,
                            "Shader compilation failed: D3DCOMPILER_47.dll could not be loaded "
                            "from the system folder."},
        MissingCompilerCase{"WithoutD3DCompile", true,
                            "Shader compilation failed: D3DCOMPILER_47.dll has no D3DCompile."}),
    [](const ::testing::TestParamInfo<MissingCompilerCase>& info) { return info.param.name; });

TEST_F(RendererInit, AMissingHandFileStopsBeforeTheCompiler) {
    WriteHands(ThumbHand(true), ThumbHand(false));
    ASSERT_TRUE(DeleteFileW((folder.DataFolder() + L"\\vesk_tl.tvh").c_str()));
    const ShaderCompiler saved = gShaderCompiler;
    // A lookup would set resolved, so finding it still false afterwards proves that the compile
    // stage was never reached.
    gShaderCompiler = ShaderCompiler{}; // would be looked up if the compile stage came
    EXPECT_FALSE(InitHandRenderer(device.get()));
    EXPECT_FALSE(gShaderCompiler.resolved);
    gShaderCompiler = saved;
    EXPECT_TRUE(gRightHandMesh.vertices.empty()) << "the right file is read only after the left";
    EXPECT_EQ(Lines(), std::vector<std::string>{"Could not load the Vesk hand cache files."});
}

// Records the order of the unload's releases and hands each on to the real object.
std::vector<std::string> gReleases;

// Takes the place of a COM pointer while it is being released. IUnknown's three methods come first
// in every COM vtable, which is why this can sit in a field of another interface type; only those
// three may be called through it. It does not delete itself on Release, as its lifetime belongs to
// the vector that Record fills.
class ReleaseRecorder : public IUnknown {
  public:
    ReleaseRecorder(IUnknown* real, const char* label) : inner(real), name(label) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return inner->QueryInterface(riid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return inner->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override {
        gReleases.push_back(name);
        return inner->Release();
    }
    // Not given a reference of its own: it carries the one the replaced field held, which the
    // forwarded Release gives back.
    IUnknown* inner;
    const char* name;
};

// Swaps the global field itself for a recorder, hence the reference to a pointer. Each recorder is
// allocated separately, so its address stays valid when the vector grows. The vector has to
// outlive the call to ReleaseRendererObjects.
template <typename T>
void Record(std::vector<std::unique_ptr<ReleaseRecorder>>& recorders, T*& field, const char* name) {
    recorders.push_back(std::make_unique<ReleaseRecorder>(field, name));
    field = reinterpret_cast<T*>(recorders.back().get());
}

TEST_F(RendererInit, TheUnloadReleasesTheTwelveReferencesInOrder) {
    ReleaseRendererObjects(); // nothing made yet: nothing to release
    EXPECT_EQ(gHandRenderer.device, nullptr);

    WriteHands(ThumbHand(true), ThumbHand(false));
    ASSERT_TRUE(InitHandRenderer(device.get()));
    std::vector<std::unique_ptr<ReleaseRecorder>> recorders;
    // Put in place in a mixed order on purpose, so that the order of the releases cannot be
    // mistaken for the order of recording. Three objects for each hand and six shared ones make
    // the twelve.
    Record(recorders, gRightHandMesh.vertexBuffer, "right vertexBuffer");
    Record(recorders, gLeftHandMesh.textureView, "left textureView");
    Record(recorders, gHandRenderer.device, "device");
    Record(recorders, gLeftHandMesh.vertexBuffer, "left vertexBuffer");
    Record(recorders, gHandRenderer.vertexShader, "vertex shader");
    Record(recorders, gRightHandMesh.indexBuffer, "right indexBuffer");
    Record(recorders, gHandRenderer.zeroIndexBuffer, "zero index buffer");
    Record(recorders, gLeftHandMesh.indexBuffer, "left indexBuffer");
    Record(recorders, gHandRenderer.inputLayout, "input layout");
    Record(recorders, gRightHandMesh.textureView, "right textureView");
    Record(recorders, gHandRenderer.sampler, "sampler");
    Record(recorders, gHandRenderer.pixelShader, "pixel shader");
    const HandRenderer shared = gHandRenderer;
    gReleases.clear();
    ReleaseRendererObjects();
    // Each hand goes texture view, index buffer, vertex buffer, left before right, followed by the
    // shared objects with the device last. An object released twice or not at all would also make
    // the lists differ.
    EXPECT_EQ(gReleases, (std::vector<std::string>{"left textureView", "left indexBuffer",
                                                   "left vertexBuffer", "right textureView",
                                                   "right indexBuffer", "right vertexBuffer",
                                                   "zero index buffer", "sampler", "input layout",
                                                   "pixel shader", "vertex shader", "device"}));
    for (HandMesh* mesh : {&gLeftHandMesh, &gRightHandMesh}) {
        EXPECT_EQ(mesh->vertexBuffer, nullptr);
        EXPECT_EQ(mesh->indexBuffer, nullptr);
        EXPECT_EQ(mesh->textureView, nullptr);
    }
    EXPECT_EQ(std::memcmp(&gHandRenderer, &shared, sizeof shared), 0)
        << "the shared references are released, not cleared";
    // The fields still point at recorders that are destroyed when this scope ends, so they are
    // dropped before anything can use them again.
    gHandRenderer = HandRenderer{};
}

} // namespace
