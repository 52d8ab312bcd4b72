/*
 * Checks what a draw leaves behind: the bindings of the context, the reference counts of the
 * objects involved and the rasterizer state made for the draw. The tests build a HandScenario,
 * draw, then read the context back and compare it with the objects kept in s.native. Tests that
 * have to see or refuse the library's own device calls set wrapContext before building the
 * scenario and then use s.device. The context's getters hand out references, and each one read
 * here is given back at once.
 */
#include "hand_scenario.h"
#include "reference_transform.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <cstring>

// After a draw the context holds what the VR core's routine left, with the
// index buffer of the caller; the per-draw rasterizer state is the routine's
// without culling; no reference is gained or lost, and the unload leaves none.

namespace {

// Fills an output variable with a pattern that is not null, so a getter that writes nothing cannot
// pass for one that returned null. For an array, T is the array type and sizeof covers all its
// elements.
template <typename T> void Sentinel(T& value) {
    std::memset(&value, 0x55, sizeof value);
}

// The Get methods of a Direct3D context add a reference to the object they return, and an empty
// slot comes back as null.
template <typename T> void ReleaseIf(T* object) {
    if (object != nullptr) {
        object->Release();
    }
}

// Compares the context with the objects the synthetic routine bound; the index buffer alone is
// compared with the caller's, because the hook puts its own in place for the routine. The side
// drawn makes no difference to the result.
void ExpectNativeBindings(HandScenario& s) {
    ID3D11DeviceContext* context = s.scene.context;
    const SyntheticHandDraw& n = s.native;

    ID3D11InputLayout* layout;
    Sentinel(layout);
    context->IAGetInputLayout(&layout);
    EXPECT_EQ(layout, n.inputLayout);
    ReleaseIf(layout);

    ID3D11Buffer* vertexBuffer;
    UINT stride, offset;
    Sentinel(vertexBuffer), Sentinel(stride), Sentinel(offset);
    context->IAGetVertexBuffers(0, 1, &vertexBuffer, &stride, &offset);
    EXPECT_EQ(vertexBuffer, n.vertexBuffer);
    EXPECT_EQ(stride, kNativeVertexStride);
    EXPECT_EQ(offset, kNativeVertexOffset);
    ReleaseIf(vertexBuffer);

    ID3D11Buffer* indexBuffer;
    DXGI_FORMAT format;
    Sentinel(indexBuffer), Sentinel(format), Sentinel(offset);
    context->IAGetIndexBuffer(&indexBuffer, &format, &offset);
    EXPECT_EQ(indexBuffer, s.entryIndexBuffer) << "the caller's index buffer is back";
    EXPECT_EQ(format, kEntryIndexFormat);
    EXPECT_EQ(offset, kEntryIndexOffset);
    ReleaseIf(indexBuffer);

    D3D11_PRIMITIVE_TOPOLOGY topology;
    Sentinel(topology);
    context->IAGetPrimitiveTopology(&topology);
    EXPECT_EQ(topology, kNativeTopology);

    ID3D11VertexShader* vertexShader;
    Sentinel(vertexShader);
    context->VSGetShader(&vertexShader, nullptr, nullptr);
    EXPECT_EQ(vertexShader, n.vertexShader);
    ReleaseIf(vertexShader);

    ID3D11PixelShader* pixelShader;
    Sentinel(pixelShader);
    context->PSGetShader(&pixelShader, nullptr, nullptr);
    EXPECT_EQ(pixelShader, n.pixelShader);
    ReleaseIf(pixelShader);

    ID3D11Buffer* constants[2];
    Sentinel(constants);
    // Slot 1 is read along with slot 0, so a draw that uses it without putting it back is caught.
    context->VSGetConstantBuffers(0, 2, constants);
    EXPECT_EQ(constants[0], n.constants);
    EXPECT_EQ(constants[1], n.extraConstants);
    ReleaseIf(constants[0]);
    ReleaseIf(constants[1]);

    ID3D11ShaderResourceView* view;
    Sentinel(view);
    context->PSGetShaderResources(0, 1, &view);
    EXPECT_EQ(view, n.textureView);
    ReleaseIf(view);

    ID3D11SamplerState* sampler;
    Sentinel(sampler);
    context->PSGetSamplers(0, 1, &sampler);
    EXPECT_EQ(sampler, n.sampler);
    ReleaseIf(sampler);

    ID3D11RasterizerState* rasterizer;
    Sentinel(rasterizer);
    context->RSGetState(&rasterizer);
    // The routine's state can be null, and then null is what must be bound again.
    EXPECT_EQ(rasterizer, n.rasterizerState);
    ReleaseIf(rasterizer);
}

class RestoredBindings : public ::testing::TestWithParam<NativeRasterizer> {};

TEST_P(RestoredBindings, EveryBindingIsWhatTheNativeRoutineLeftAndTheIndexBufferTheCallers) {
    ScenarioOptions options;
    options.rasterizer = GetParam();
    HandScenario s(options);
    ASSERT_TRUE(s.ready);
    // The first draw also initialises the renderer and the later ones find its objects already
    // made; the bindings must come out the same in both situations and for both sides.
    for (bool left : {true, false, true}) {
        s.BeginFrame();
        ASSERT_TRUE(s.Draw(left));
        ExpectNativeBindings(s);
    }
}

INSTANTIATE_TEST_SUITE_P(NativeRasterizerStates, RestoredBindings,
                         ::testing::Values(NativeRasterizer::None, NativeRasterizer::CullBack,
                                           NativeRasterizer::ScissorLeftHalf));

// The caller's null index buffer, and everything else the routine left null
// (all but its constant buffer), come back null.
TEST(RestoredBindings, NullBindingsComeBackAsNull) {
    ScenarioOptions options;
    options.nativeBindsNulls = true;
    HandScenario s(options);
    ASSERT_TRUE(s.ready);
    ID3D11DeviceContext* context = s.scene.context;
    for (bool left : {true, false}) {
        s.BeginFrame();
        // Done after BeginFrame, so that null is what is bound when the draw starts.
        context->IASetIndexBuffer(nullptr, DXGI_FORMAT_UNKNOWN, 0);
        ASSERT_TRUE(s.Draw(left));

        ID3D11Buffer* buffer;
        DXGI_FORMAT format;
        UINT stride, offset;
        Sentinel(buffer), Sentinel(format), Sentinel(offset);
        context->IAGetIndexBuffer(&buffer, &format, &offset);
        EXPECT_EQ(buffer, nullptr) << "index buffer";
        ReleaseIf(buffer);
        ID3D11InputLayout* layout;
        Sentinel(layout);
        context->IAGetInputLayout(&layout);
        EXPECT_EQ(layout, nullptr) << "input layout";
        ReleaseIf(layout);
        // These variables are used a second time, so they get the pattern again; the null left
        // from the index buffer could otherwise hide a getter that wrote nothing.
        Sentinel(buffer), Sentinel(stride), Sentinel(offset);
        context->IAGetVertexBuffers(0, 1, &buffer, &stride, &offset);
        EXPECT_EQ(buffer, nullptr) << "vertex buffer";
        ReleaseIf(buffer);
        D3D11_PRIMITIVE_TOPOLOGY topology;
        Sentinel(topology);
        context->IAGetPrimitiveTopology(&topology);
        // The topology is an enumeration without a null; undefined is its value on a context where
        // none was set.
        EXPECT_EQ(topology, D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED);
        ID3D11VertexShader* vertexShader;
        Sentinel(vertexShader);
        context->VSGetShader(&vertexShader, nullptr, nullptr);
        EXPECT_EQ(vertexShader, nullptr) << "vertex shader";
        ReleaseIf(vertexShader);
        ID3D11PixelShader* pixelShader;
        Sentinel(pixelShader);
        context->PSGetShader(&pixelShader, nullptr, nullptr);
        EXPECT_EQ(pixelShader, nullptr) << "pixel shader";
        ReleaseIf(pixelShader);
        ID3D11Buffer* constants[2];
        Sentinel(constants);
        context->VSGetConstantBuffers(0, 2, constants);
        EXPECT_EQ(constants[0], s.native.constants);
        EXPECT_EQ(constants[1], nullptr) << "vertex constant slot 1";
        ReleaseIf(constants[0]);
        ReleaseIf(constants[1]);
        ID3D11ShaderResourceView* view;
        Sentinel(view);
        context->PSGetShaderResources(0, 1, &view);
        EXPECT_EQ(view, nullptr) << "pixel resource";
        ReleaseIf(view);
        ID3D11SamplerState* sampler;
        Sentinel(sampler);
        context->PSGetSamplers(0, 1, &sampler);
        EXPECT_EQ(sampler, nullptr) << "pixel sampler";
        ReleaseIf(sampler);
        ID3D11RasterizerState* rasterizer;
        Sentinel(rasterizer);
        context->RSGetState(&rasterizer);
        EXPECT_EQ(rasterizer, nullptr) << "rasterizer state";
        ReleaseIf(rasterizer);
    }
}

// The test's own objects; the context first.
std::vector<IUnknown*> TestOwnedObjects(HandScenario& s) {
    const SyntheticHandDraw& n = s.native;
    // The context must stay at element 0, where the test of many draws expects one reference more.
    // These are plain pointers without a reference of their own, so making the list does not
    // change the counts.
    std::vector<IUnknown*> objects = {
        s.scene.context, s.entryIndexBuffer, n.vertexShader,    n.pixelShader, n.inputLayout,
        n.vertexBuffer,  n.constants,        n.extraConstants,  n.textureView, n.sampler,
        n.depthState,    s.scene.targetView, s.scene.depthView,
    };
    if (n.rasterizerState != nullptr) {
        objects.push_back(n.rasterizerState);
    }
    return objects;
}

// Keeps the order of the objects, so two readings of the same list can be compared as whole
// vectors.
std::vector<ULONG> Counts(const std::vector<IUnknown*>& objects) {
    std::vector<ULONG> counts;
    for (IUnknown* object : objects) {
        counts.push_back(RefCount(object));
    }
    return counts;
}

TEST(References, ManyDrawsLeaveEveryCountAsItWasAndTheUnloadLeavesNoneOnTheDevice) {
    HandScenario s;
    ASSERT_TRUE(s.ready);
    // The readings in this test each follow a Finish, so that they are taken at the same stage and
    // can be compared.
    s.scene.Finish();
    const ULONG deviceBefore = RefCount(s.scene.device);
    const std::vector<IUnknown*> owned = TestOwnedObjects(s);
    const std::vector<ULONG> before = Counts(owned);

    s.BeginFrame();
    ASSERT_TRUE(s.Draw(true)); // initialises the renderer
    s.scene.Finish();
    const ULONG deviceAfterFirst = RefCount(s.scene.device);
    // An object made by a Direct3D device holds a reference to that device, so its count rises
    // with what the library creates. The rise also shows that the check after the unload has
    // something to find.
    EXPECT_GT(deviceAfterFirst, deviceBefore);
    // An object kept from each of these draws would lift the device's count above
    // deviceAfterFirst, and a binding read without a release would lift one of the other counts.
    for (int i = 0; i < 100; ++i) {
        s.BeginFrame();
        ASSERT_TRUE(s.Draw(i % 2 == 0));
    }
    s.scene.Finish();
    // The library holds one reference of the context it draws on (render/context_cache).
    std::vector<ULONG> whileLoaded = before;
    // Element 0 is the context; the other counts must already be back at their starting values
    // while the library is loaded.
    ++whileLoaded[0];
    EXPECT_EQ(Counts(owned), whileLoaded);
    EXPECT_EQ(RefCount(s.scene.device), deviceAfterFirst);

    s.UnloadLibrary();
    s.scene.Finish();
    EXPECT_EQ(RefCount(s.scene.device), deviceBefore) << "the library left references";
    EXPECT_EQ(Counts(owned), before);
}

TEST(References, AnUnloadBeforeAnyDrawReleasesNothing) {
    ScenarioOptions options;
    options.wrapContext = true;
    HandScenario s(options);
    ASSERT_TRUE(s.ready);
    s.scene.Finish();
    const ULONG deviceBefore = RefCount(s.scene.device);
    const std::vector<IUnknown*> owned = TestOwnedObjects(s);
    const std::vector<ULONG> before = Counts(owned);
    s.UnloadLibrary();
    EXPECT_EQ(RefCount(s.scene.device), deviceBefore);
    EXPECT_EQ(Counts(owned), before);
    // The calls are counted as well as the balance, since an AddRef followed by a Release would
    // leave the balance unchanged.
    EXPECT_EQ(s.device->addRefs, 0);
    EXPECT_EQ(s.device->releases, 0);
    EXPECT_TRUE(s.device->calls.empty()) << "the device was not used";
    EXPECT_TRUE(s.context->calls.empty()) << "the context was not used";
    // The initialised line is written by the first draw, so without one the log stays empty.
    EXPECT_TRUE(s.LogLines().empty());
}

// Which way the first triangle of the quad faces on screen: positive when it is
// clockwise with y down, the default front face.
double ScreenArea(HandScenario& s, Winding winding) {
    Matrix4d correction = ReferenceCorrection(kDefaultHandSettings, s.palm);
    const float corners[3][2] = {{0, 0}, {1, 0}, {1, 1}};
    // Forward takes the corners as 0, 1, 2 and Reversed as 0, 2, 1, which flips the sign of the
    // result.
    const int order[3] = {0, winding == Winding::Forward ? 1 : 2,
                          winding == Winding::Forward ? 2 : 1};
    PixelPoint p[3];
    for (int i = 0; i < 3; ++i) {
        float point[3];
        QuadPoint(corners[order[i]][0], corners[order[i]][1], point);
        p[i] = ProjectToPixel(s.viewProj, s.palm, correction, point, kSceneSize, kSceneSize);
    }
    // Twice the signed area of the triangle. With y down, (0, 0), (10, 0), (10, 10) is clockwise
    // and gives 10 * 10 - 10 * 0 = 100; with the last two swapped it gives 10 * 0 - 10 * 10 =
    // -100.
    return (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y);
}

// Looks at one pixel, the one at (0.3, 0.3) on the quad, and lets each colour channel be off by up
// to 6. It assumes the default settings and the left hand's colours, so it fits only a scenario
// without an ini after Draw(true).
bool HandVisibleAtCentre(HandScenario& s, const Image& image) {
    Matrix4d correction = ReferenceCorrection(kDefaultHandSettings, s.palm);
    float point[3];
    QuadPoint(0.3f, 0.3f, point);
    PixelPoint pixel =
        ProjectToPixel(s.viewProj, s.palm, correction, point, kSceneSize, kSceneSize);
    const uint8_t* rgba = image.At(int(pixel.x), int(pixel.y));
    Rgba expected = QuadColor(kLeftHandColors, 0.3f, 0.3f);
    return std::abs(rgba[0] - expected.r) <= 6 && std::abs(rgba[1] - expected.g) <= 6 &&
           std::abs(rgba[2] - expected.b) <= 6;
}

struct RasterizerCase {
    const char* name;
    NativeRasterizer native;
    Winding winding;
};

void PrintTo(const RasterizerCase& c, std::ostream* out) {
    *out << c.name;
}

class PerDrawRasterizer : public ::testing::TestWithParam<RasterizerCase> {};

TEST_P(PerDrawRasterizer, IsTheNativeStateWithoutCullingAndDrawsEitherWinding) {
    const RasterizerCase& c = GetParam();
    ScenarioOptions options;
    options.rasterizer = c.native;
    options.winding = c.winding;
    options.wrapContext = true;
    HandScenario s(options);
    ASSERT_TRUE(s.ready);
    s.BeginFrame();
    ASSERT_TRUE(s.Draw(true));
    Image image = ReadTarget(s.scene);

    // One draw must ask for exactly one state, so element 0 is the one made for the hand.
    ASSERT_EQ(s.device->rasterizerDescs.size(), 1u);
    const D3D11_RASTERIZER_DESC& used = s.device->rasterizerDescs[0];
    D3D11_RASTERIZER_DESC expected = {};
    if (s.native.rasterizerState != nullptr) {
        s.native.rasterizerState->GetDesc(&expected);
    } else {
        // No bound state means Direct3D's defaults: solid fill and depth clipping on, with the
        // other fields zero apart from the cull mode, which is set below in either case.
        expected.FillMode = D3D11_FILL_SOLID;
        expected.DepthClipEnable = TRUE;
    }
    expected.CullMode = D3D11_CULL_NONE;
    // The description is ten fields of four bytes without padding, so comparing the bytes compares
    // the fields. Everything but the cull mode has to be carried over from the routine's state.
    EXPECT_EQ(std::memcmp(&used, &expected, sizeof used), 0);

    Matrix4d correction = ReferenceCorrection(kDefaultHandSettings, s.palm);
    bool scissored = c.native == NativeRasterizer::ScissorLeftHalf;
    // Sixteen points spread over the quad. With the scissor, those in the right half must show the
    // clear colour, which proves that the hand's state kept the scissor test.
    for (float u : {0.15f, 0.35f, 0.65f, 0.85f}) {
        for (float v : {0.15f, 0.35f, 0.65f, 0.85f}) {
            float point[3];
            QuadPoint(u, v, point);
            PixelPoint p =
                ProjectToPixel(s.viewProj, s.palm, correction, point, kSceneSize, kSceneSize);
            int x = int(p.x), y = int(p.y);
            if (scissored && std::abs(p.x - kSceneSize / 2.0) < 2) {
                continue; // on the scissor's edge
            }
            bool inside = !scissored || x < int(kSceneSize / 2);
            EXPECT_TRUE(
                ColorNear(image, x, y, inside ? QuadColor(kLeftHandColors, u, v) : kClearColor))
                << "uv (" << u << ", " << v << ")";
        }
    }
}

// Under a culling state one of the two windings faces the wrong way and would vanish; both have to
// appear because the hand's state does not cull.
INSTANTIATE_TEST_SUITE_P(
    NativeStates, PerDrawRasterizer,
    ::testing::Values(
        RasterizerCase{"NoneForward", NativeRasterizer::None, Winding::Forward},
        RasterizerCase{"NoneReversed", NativeRasterizer::None, Winding::Reversed},
        RasterizerCase{"CullBackForward", NativeRasterizer::CullBack, Winding::Forward},
        RasterizerCase{"CullBackReversed", NativeRasterizer::CullBack, Winding::Reversed},
        RasterizerCase{"CullFrontForward", NativeRasterizer::CullFront, Winding::Forward},
        RasterizerCase{"CullFrontReversed", NativeRasterizer::CullFront, Winding::Reversed},
        RasterizerCase{"ScissorLeftHalf", NativeRasterizer::ScissorLeftHalf, Winding::Forward}),
    [](const ::testing::TestParamInfo<RasterizerCase>& info) { return info.param.name; });

class RasterizerStateRefused : public ::testing::TestWithParam<Winding> {};

TEST_P(RasterizerStateRefused, TheHandIsStillDrawnWithTheBoundState) {
    ScenarioOptions options;
    options.rasterizer = NativeRasterizer::CullBack;
    options.winding = GetParam();
    options.wrapContext = true;
    HandScenario s(options);
    ASSERT_TRUE(s.ready);
    // Switched on after the scenario is built, so building it is not affected. The draw must still
    // report success.
    s.device->failRasterizerStates = true;
    s.BeginFrame();
    EXPECT_TRUE(s.Draw(true));
    Image image = ReadTarget(s.scene);
    // The routine's back face culling stays in force here, so only the winding with a positive
    // area shows. The expected result is worked out from the projection, because the side that
    // faces the viewer depends on the matrices.
    bool frontFacing = ScreenArea(s, GetParam()) > 0;
    EXPECT_EQ(HandVisibleAtCentre(s, image), frontFacing)
        << "the native state culls back faces, and the hand is drawn with it";
    ExpectNativeBindings(s);
}

INSTANTIATE_TEST_SUITE_P(BothWindings, RasterizerStateRefused,
                         ::testing::Values(Winding::Forward, Winding::Reversed));

} // namespace
