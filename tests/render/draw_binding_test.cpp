#include "hand_scenario.h"
#include "reference_transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

// What the hand draw binds and how the GPU uses it, each where a slip would
// still draw something plausible: the constant range the VR core bound (and
// every answer a context may give for a plain bind), the sequence and the
// arguments of every bind around the draw, the hand's own sampler (between
// texels and beyond the texture's edge), its triangle list, one rasterizer
// state per draw, the contexts it is given (cached, deferred, of a
// single-threaded device) and a device that changed.

namespace {

PixelPoint PixelOf(HandScenario& s, float u, float v) {
    Matrix4d correction = ReferenceCorrection(kDefaultHandSettings, s.palm);
    float point[3];
    QuadPoint(u, v, point);
    return ProjectToPixel(s.viewProj, s.palm, correction, point, kSceneSize, kSceneSize);
}

::testing::AssertionResult ColorAtUv(const Image& image, HandScenario& s, float u, float v,
                                     Rgba expected, int tolerance = 6) {
    PixelPoint p = PixelOf(s, u, v);
    return ColorNear(image, int(std::floor(p.x)), int(std::floor(p.y)), expected, tolerance)
           << " at uv (" << u << ", " << v << ")";
}

void ExpectQuadDrawn(HandScenario& s, const Image& image) {
    for (float u : {0.15f, 0.35f, 0.65f, 0.85f}) {
        for (float v : {0.15f, 0.35f, 0.65f, 0.85f}) {
            EXPECT_TRUE(ColorAtUv(image, s, u, v, QuadColor(kLeftHandColors, u, v)));
        }
    }
}

// Vertex-shader constant slots 0 and 1 as a Direct3D 11.1 context reports them.
struct ReportedSlots {
    ID3D11Buffer* buffers[2] = {};
    UINT first[2] = {0x55555555, 0x55555555};
    UINT count[2] = {0x55555555, 0x55555555};
    bool operator==(const ReportedSlots& o) const {
        return std::equal(buffers, buffers + 2, o.buffers) && std::equal(first, first + 2, o.first) &&
               std::equal(count, count + 2, o.count);
    }
};

void PrintTo(const ReportedSlots& r, std::ostream* out) {
    *out << "{" << r.buffers[0] << " " << r.first[0] << "+" << r.count[0] << ", " << r.buffers[1]
         << " " << r.first[1] << "+" << r.count[1] << "}";
}

ReportedSlots ReportSlots(ID3D11DeviceContext* context) {
    ReportedSlots reported;
    ID3D11DeviceContext1* context1 = nullptr;
    if (FAILED(context->QueryInterface(__uuidof(ID3D11DeviceContext1),
                                       reinterpret_cast<void**>(&context1)))) {
        ADD_FAILURE() << "no Direct3D 11.1 context";
        return reported;
    }
    context1->VSGetConstantBuffers1(0, 2, reported.buffers, reported.first, reported.count);
    for (ID3D11Buffer* buffer : reported.buffers) {
        if (buffer != nullptr) {
            buffer->Release(); // compared by address only
        }
    }
    context1->Release();
    return reported;
}

TEST(ConstantRanges, TheHandUsesTheRangeTheRoutineBoundAndTheRangeComesBack) {
    ScenarioOptions options;
    options.rangedConstants = true;
    options.rasterizer = NativeRasterizer::None;
    HandScenario s(options);
    ASSERT_TRUE(s.ready);
    s.BeginFrame();
    ASSERT_TRUE(s.Draw(true));
    ExpectQuadDrawn(s, ReadTarget(s.scene));

    const ReportedSlots r = ReportSlots(s.scene.context);
    EXPECT_EQ(r.buffers[0], s.native.constants);
    EXPECT_EQ(r.buffers[1], s.native.extraConstants);
    EXPECT_EQ(r.first[0], kRangedFirstConstant);
    EXPECT_EQ(r.count[0], kRangedConstantCount);
    EXPECT_EQ(r.first[1], 0u);
    EXPECT_EQ(r.count[1], kRangedConstantCount);
}

// The context's Direct3D 11.1 interface is looked up once per context: the
// library holds one reference of the context it last drew on, so no other
// context can take its address meanwhile, and gives it up for the next context
// (here a deferred one, whose GetDevice hands out the same device) and at the
// unload.
TEST(ContextCache, OneReferenceOfTheLastContextUntilAnotherComesOrTheUnload) {
    HandScenario s;
    ASSERT_TRUE(s.ready);
    ID3D11DeviceContext* immediate = s.scene.context;
    const ULONG immediateBefore = RefCount(immediate);
    for (int draw = 0; draw < 3; ++draw) {
        s.BeginFrame();
        ASSERT_TRUE(s.Draw(draw % 2 == 0));
        EXPECT_EQ(RefCount(immediate), immediateBefore + 1) << "after draw " << draw;
    }

    ID3D11DeviceContext* deferred = nullptr;
    ASSERT_TRUE(SUCCEEDED(s.scene.device->CreateDeferredContext(0, &deferred)));
    const ULONG deferredBefore = RefCount(deferred);
    s.SetCoreContext(deferred);
    for (int draw = 0; draw < 2; ++draw) {
        EXPECT_TRUE(s.Draw(true));
        EXPECT_EQ(RefCount(deferred), deferredBefore + 1);
        EXPECT_EQ(RefCount(immediate), immediateBefore);
    }
    s.UnloadLibrary();
    EXPECT_EQ(RefCount(deferred), deferredBefore);
    deferred->Release();
}

// The renderer's device through another interface pointer: its identity, the
// IUnknown, is the real device's.
class SameDeviceOtherPointer : public ForwardingDevice {
  public:
    using ForwardingDevice::ForwardingDevice;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (riid == __uuidof(IUnknown)) {
            return inner->QueryInterface(riid, object);
        }
        return ForwardingDevice::QueryInterface(riid, object);
    }
};

// A deferred context's GetDevice hands out the device that made it; a runtime
// or a layer between may hand it out through another pointer of the same
// object. The library compares the pointers first and then the identities.
TEST(DeferredContext, ItsDeviceThroughAnotherPointerIsTheRenderersAndTheHandIsRecorded) {
    HandScenario s;
    ASSERT_TRUE(s.ready);
    s.BeginFrame();
    ASSERT_TRUE(s.Draw(true)); // initialised on the immediate context's device
    ID3D11DeviceContext* deferred = nullptr;
    ASSERT_TRUE(SUCCEEDED(s.scene.device->CreateDeferredContext(0, &deferred)));
    SameDeviceOtherPointer otherPointer(s.scene.device);
    RecordingContext recorded(deferred);
    recorded.device = &otherPointer;
    s.SetCoreContext(&recorded);
    EXPECT_TRUE(s.Draw(false));
    EXPECT_EQ(std::count_if(recorded.binds.begin(), recorded.binds.end(),
                            [](const BindCall& call) { return call.method == "DrawIndexed"; }),
              2)
        << "the routine's draw and the hand's";
    s.SetCoreContext(s.scene.context); // the library gives up its reference of the wrapper
    s.BeginFrame();
    EXPECT_TRUE(s.Draw(true));
    deferred->Release();
}

// A game may make its device single-threaded: the runtime then serialises
// nothing, which the library never needs, since it calls the device and the
// context only on the render thread (and at the unload, when no draw runs).
TEST(SingleThreadedDevice, TheHandsDrawAndTheRoutinesBindingsComeBack) {
    ScenarioOptions options;
    options.deviceFlags = D3D11_CREATE_DEVICE_SINGLETHREADED;
    options.rasterizer = NativeRasterizer::None;
    HandScenario s(options);
    ASSERT_TRUE(s.ready);
    for (bool left : {true, true}) { // the first also initialises
        s.BeginFrame();
        ASSERT_TRUE(s.Draw(left));
    }
    ExpectQuadDrawn(s, ReadTarget(s.scene));
    ID3D11Buffer* slot0 = nullptr;
    s.scene.context->VSGetConstantBuffers(0, 1, &slot0);
    EXPECT_EQ(slot0, s.native.constants);
    if (slot0 != nullptr) {
        slot0->Release();
    }
}

TEST(DeviceChange, TheHandsStayOffWithOneLineAndNothingIsBound) {
    HandScenario s;
    ASSERT_TRUE(s.ready);
    s.BeginFrame();
    ASSERT_TRUE(s.Draw(true));
    const int nativeCalls = s.native.calls;

    D3dScene other(kSceneSize, kSceneSize);
    ASSERT_TRUE(other.ok());
    RecordingContext otherContext(other.context);
    s.SetCoreContext(&otherContext);
    for (bool left : {true, false, true}) {
        EXPECT_FALSE(s.Draw(left));
    }
    EXPECT_TRUE(otherContext.binds.empty()) << "nothing of the first device is bound";
    EXPECT_EQ(s.native.calls, nativeCalls) << "the native routine does not run";

    s.SetCoreContext(s.scene.context);
    s.BeginFrame();
    EXPECT_FALSE(s.Draw(true)) << "the hands stay off until the game restarts";
    std::vector<std::string> lines = s.LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "The Vesk hand renderer's device changed; the hands stay off until the "
                         "game restarts."),
              1);
}

struct BindCase {
    const char* name;
    bool context1;        // the context offers ID3D11DeviceContext1
    bool rangedConstants; // the routine binds slot 0 at constant 16
};

void PrintTo(const BindCase& c, std::ostream* out) {
    *out << c.name;
}

class RecordedBinds : public ::testing::TestWithParam<BindCase> {};

void ExpectCall(const BindCall& call, const char* method, std::vector<void*> objects,
                std::vector<UINT> values) {
    EXPECT_EQ(call.method, method);
    EXPECT_EQ(call.objects, objects) << method;
    EXPECT_EQ(call.values, values) << method;
}

TEST_P(RecordedBinds, AroundTheDrawAreTheHandsObjectsThenWhatTheRoutineLeft) {
    const BindCase& c = GetParam();
    ScenarioOptions options;
    options.wrapContext = true;
    options.offerContext1 = c.context1;
    options.rangedConstants = c.rangedConstants;
    HandScenario s(options);
    ASSERT_TRUE(s.ready);
    s.BeginFrame();
    ASSERT_TRUE(s.Draw(true)); // the first draw also initialises
    // What the context itself reports for the routine's binds: for a plain bind
    // Wine's own answers 4096 constants, DXVK the buffer's size in constants.
    s.BeginFrame();
    SyntheticNativeHandDraw(s.CoreObject(), s.palm, s.viewProj,
                            reinterpret_cast<uintptr_t>(&s.native));
    const ReportedSlots routineLeft = ReportSlots(s.scene.context);
    s.BeginFrame();
    s.context->binds.clear();
    ASSERT_TRUE(s.Draw(true));
    EXPECT_EQ(ReportSlots(s.scene.context), routineLeft) << "the context reports what it did";
    const std::vector<BindCall>& b = s.context->binds;
    const SyntheticHandDraw& n = s.native;

    // The routine's own draw, then the caller's index buffer back.
    auto nativeDraw = std::find_if(b.begin(), b.end(), [](const BindCall& call) {
        return call.method == "DrawIndexed" && call.values[0] == kNativeIndexCount;
    });
    ASSERT_NE(nativeDraw, b.end());
    ASSERT_EQ(b.end() - nativeDraw, 23) << "index buffer, rasterizer, 9 binds, draw, 10 restores";
    const BindCall* call = &*nativeDraw + 1;
    ExpectCall(call[0], "IASetIndexBuffer", {s.entryIndexBuffer},
               {UINT(kEntryIndexFormat), kEntryIndexOffset});

    // The hand: the per-draw rasterizer state, then its nine binds and its draw.
    EXPECT_EQ(call[1].method, "RSSetState");
    ASSERT_EQ(call[1].objects.size(), 1u);
    EXPECT_NE(call[1].objects[0], nullptr);
    EXPECT_NE(call[1].objects[0], n.rasterizerState);
    EXPECT_EQ(call[2].method, "IASetInputLayout");
    void* layout = call[2].objects.at(0);
    EXPECT_NE(layout, nullptr);
    EXPECT_NE(layout, n.inputLayout);
    EXPECT_EQ(call[3].method, "IASetVertexBuffers");
    void* vertices = call[3].objects.at(0);
    EXPECT_EQ(call[3].values, (std::vector<UINT>{0, 1, 20, 0}));
    EXPECT_EQ(call[4].method, "IASetIndexBuffer");
    void* indices = call[4].objects.at(0);
    EXPECT_EQ(call[4].values, (std::vector<UINT>{UINT(DXGI_FORMAT_R32_UINT), 0}));
    ExpectCall(call[5], "IASetPrimitiveTopology", {},
               {UINT(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST)});
    EXPECT_EQ(call[6].method, "VSSetShader");
    EXPECT_EQ(call[6].values, std::vector<UINT>{0});
    EXPECT_EQ(call[7].method, "PSSetShader");
    EXPECT_EQ(call[7].values, std::vector<UINT>{0});
    for (const BindCall& ours : {call[6], call[7]}) {
        EXPECT_NE(ours.objects.at(0), nullptr);
        EXPECT_NE(ours.objects.at(0), static_cast<void*>(n.vertexShader));
        EXPECT_NE(ours.objects.at(0), static_cast<void*>(n.pixelShader));
    }
    // A plain bind of the routine is bound back plainly, whatever range the
    // context reports for it; a range as the range it is.
    ASSERT_EQ(call[8].objects.size(), 2u);
    EXPECT_EQ(call[8].objects[0], n.constants) << "b0: the routine's buffer";
    void* correction = call[8].objects[1];
    EXPECT_NE(correction, nullptr);
    EXPECT_NE(correction, n.extraConstants);
    if (c.rangedConstants) {
        EXPECT_EQ(call[8].method, "VSSetConstantBuffers1");
        EXPECT_EQ(call[8].values, (std::vector<UINT>{0, 2, kRangedFirstConstant,
                                                     kRangedConstantCount, 0, 16}));
    } else {
        EXPECT_EQ(call[8].method, "VSSetConstantBuffers");
        EXPECT_EQ(call[8].values, (std::vector<UINT>{0, 2}));
    }
    EXPECT_EQ(call[9].method, "PSSetShaderResources");
    EXPECT_EQ(call[9].values, (std::vector<UINT>{0, 1}));
    EXPECT_NE(call[9].objects.at(0), nullptr);
    EXPECT_NE(call[9].objects.at(0), n.textureView);
    EXPECT_EQ(call[10].method, "PSSetSamplers");
    EXPECT_EQ(call[10].values, (std::vector<UINT>{0, 1}));
    EXPECT_NE(call[10].objects.at(0), nullptr);
    EXPECT_NE(call[10].objects.at(0), n.sampler);
    ExpectCall(call[11], "DrawIndexed", {}, {6, 0, 0});
    for (void* object : {vertices, indices}) {
        EXPECT_NE(object, nullptr);
        EXPECT_NE(object, n.vertexBuffer);
        EXPECT_NE(object, s.entryIndexBuffer);
    }

    // Then what the routine left, in the order it is put back.
    ExpectCall(call[12], "IASetInputLayout", {n.inputLayout}, {});
    ExpectCall(call[13], "IASetVertexBuffers", {n.vertexBuffer},
               {0, 1, kNativeVertexStride, kNativeVertexOffset});
    ExpectCall(call[14], "IASetIndexBuffer", {s.entryIndexBuffer},
               {UINT(kEntryIndexFormat), kEntryIndexOffset});
    ExpectCall(call[15], "IASetPrimitiveTopology", {}, {UINT(kNativeTopology)});
    ExpectCall(call[16], "VSSetShader", {n.vertexShader}, {0});
    ExpectCall(call[17], "PSSetShader", {n.pixelShader}, {0});
    if (c.rangedConstants) {
        ExpectCall(call[18], "VSSetConstantBuffers1", {n.constants, n.extraConstants},
                   {0, 2, kRangedFirstConstant, kRangedConstantCount, 0, kRangedConstantCount});
    } else {
        ExpectCall(call[18], "VSSetConstantBuffers", {n.constants, n.extraConstants}, {0, 2});
    }
    ExpectCall(call[19], "PSSetShaderResources", {n.textureView}, {0, 1});
    ExpectCall(call[20], "PSSetSamplers", {n.sampler}, {0, 1});
    ExpectCall(call[21], "RSSetState", {n.rasterizerState}, {});
}

INSTANTIATE_TEST_SUITE_P(
    Contexts, RecordedBinds,
    ::testing::Values(BindCase{"Direct3D11_0", false, false},
                      BindCase{"Direct3D11_1", true, false},
                      BindCase{"Direct3D11_1WithARange", true, true}),
    [](const ::testing::TestParamInfo<BindCase>& info) { return info.param.name; });

// What a Direct3D 11.1 context reports for a plain bind is left open by
// Microsoft's documentation: Wine's own answers 4096 constants, DXVK the
// buffer's size in constants, a driver might round that up to a multiple of 16
// or answer 0. Whatever it answers, the hand reads the routine's whole buffer,
// and the routine's plain binds are put back plainly.
struct PlainBindCase {
    const char* name;
    UINT (*count)(UINT bytes);
};

void PrintTo(const PlainBindCase& c, std::ostream* out) {
    *out << c.name;
}

class PlainBindAnswers : public ::testing::TestWithParam<PlainBindCase> {};

TEST_P(PlainBindAnswers, TheHandReadsTheWholeBufferAndThePlainBindsComeBackPlainly) {
    ScenarioOptions options;
    options.wrapContext = true;
    options.rasterizer = NativeRasterizer::None;
    HandScenario s(options);
    ASSERT_TRUE(s.ready);
    const PlainBindCase& c = GetParam();
    s.context->plainBindCount = [&c](ID3D11Buffer* buffer) {
        D3D11_BUFFER_DESC desc = {};
        buffer->GetDesc(&desc);
        return c.count(desc.ByteWidth);
    };
    for (int draw = 0; draw < 2; ++draw) { // the first also initialises
        s.BeginFrame();
        s.context->binds.clear();
        ASSERT_TRUE(s.Draw(true));
        ExpectQuadDrawn(s, ReadTarget(s.scene));
    }
    for (const BindCall& call : s.context->binds) {
        EXPECT_NE(call.method, "VSSetConstantBuffers1") << "a plain bind bound back as a range";
    }
    const ReportedSlots reported = ReportSlots(s.context.get());
    EXPECT_EQ(reported.buffers[0], s.native.constants);
    EXPECT_EQ(reported.buffers[1], s.native.extraConstants);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PlainBindAnswers,
    ::testing::Values(PlainBindCase{"Zero", [](UINT) { return 0u; }},
                      PlainBindCase{"BufferSize", [](UINT bytes) { return (bytes + 15) / 16; }},
                      PlainBindCase{"RoundedUpTo16",
                                    [](UINT bytes) { return ((bytes + 255) / 256) * 16; }},
                      PlainBindCase{"Maximum", [](UINT) { return 4096u; }}),
    [](const ::testing::TestParamInfo<PlainBindCase>& info) { return info.param.name; });

// A quad whose u runs from 0 to 2 over a texture of two texel columns, red then
// blue: the hand's sampler (linear, clamped) mixes them between the texel
// centres and keeps blue beyond u = 1, where a point sampler that wraps would
// show pure colours and red again.
HandMesh TwoTexelHand() {
    HandMesh mesh = QuadHand(kLeftHandColors);
    for (VertexPT& vertex : mesh.vertices) {
        vertex.uv[0] *= 2.0f;
    }
    mesh.restVertices = mesh.vertices;
    mesh.width = 2;
    mesh.height = 2;
    mesh.pixels = {255, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 0, 255, 255};
    return mesh;
}

TEST(HandSampler, MixesBetweenTexelsAndClampsBeyondTheEdge) {
    const HandMesh hand = TwoTexelHand();
    ScenarioOptions options;
    options.leftHand = &hand;
    HandScenario s(options);
    ASSERT_TRUE(s.ready);
    s.BeginFrame();
    ASSERT_TRUE(s.Draw(true));
    Image image = ReadTarget(s.scene);
    const Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255}, mixed{128, 0, 128, 255};
    for (float v : {0.3f, 0.7f}) {
        EXPECT_TRUE(ColorAtUv(image, s, 0.05f, v, red)) << "u 0.1: clamped below the centre";
        EXPECT_TRUE(ColorAtUv(image, s, 0.25f, v, mixed, 40)) << "u 0.5: between the texels";
        EXPECT_TRUE(ColorAtUv(image, s, 0.625f, v, blue)) << "u 1.25: clamped, not wrapped";
        EXPECT_TRUE(ColorAtUv(image, s, 0.95f, v, blue)) << "u 1.9";
    }
}

// Two triangles apart: drawn as a strip, the triangles between them would
// cover the gap.
HandMesh SeparateTrianglesHand() {
    HandMesh mesh = QuadHand(kLeftHandColors);
    const float uvs[6][2] = {{0, 0}, {0.4f, 0}, {0, 1}, {1, 1}, {0.6f, 1}, {1, 0}};
    mesh.vertices.clear();
    for (const auto& uv : uvs) {
        mesh.vertices.push_back(QuadVertex(uv[0], uv[1]));
    }
    mesh.restVertices = mesh.vertices;
    mesh.indices = {0, 1, 2, 3, 4, 5};
    return mesh;
}

TEST(HandTopology, ATriangleListLeavesTheGapBetweenSeparateTriangles) {
    const HandMesh hand = SeparateTrianglesHand();
    ScenarioOptions options;
    options.leftHand = &hand;
    options.rasterizer = NativeRasterizer::None;
    HandScenario s(options);
    ASSERT_TRUE(s.ready);
    s.BeginFrame();
    ASSERT_TRUE(s.Draw(true));
    Image image = ReadTarget(s.scene);
    EXPECT_TRUE(ColorAtUv(image, s, 0.05f, 0.2f, QuadColor(kLeftHandColors, 0.05f, 0.2f)));
    EXPECT_TRUE(ColorAtUv(image, s, 0.95f, 0.8f, QuadColor(kLeftHandColors, 0.95f, 0.8f)));
    for (const auto& uv : {std::pair{0.5f, 0.8f}, std::pair{0.45f, 0.5f}, std::pair{0.6f, 0.6f}}) {
        EXPECT_TRUE(ColorAtUv(image, s, uv.first, uv.second, kClearColor)) << "in the gap";
    }
}

TEST(PerDrawRasterizerState, EachDrawLeavesNoReferenceOfItsStateBehind) {
    ScenarioOptions options;
    options.wrapContext = true;
    HandScenario s(options);
    ASSERT_TRUE(s.ready);
    s.device->holdRasterizerStates = true;
    for (int draw = 1; draw <= 6; ++draw) {
        s.BeginFrame();
        ASSERT_TRUE(s.Draw(draw % 2 == 0));
        const std::vector<ID3D11RasterizerState*>& held = s.device->heldRasterizerStates;
        ASSERT_EQ(held.size(), size_t(draw)) << "one state per draw";
        for (ID3D11RasterizerState* state : held) {
            EXPECT_EQ(RefCount(state), ULONG(std::count(held.begin(), held.end(), state)))
                << "after draw " << draw << ": only the test's references are left";
        }
    }
}

// On a Direct3D 11.0 context (no ID3D11DeviceContext1) the cache holds its one
// reference through the context itself: taken once, given back once, for the
// next context and at the unload, never one more.
TEST(ContextCache, OnADirect3D11_0ContextOneReferenceTakenAndGivenBackOnce) {
    ScenarioOptions options;
    options.wrapContext = true;
    options.offerContext1 = false;
    HandScenario s(options);
    ASSERT_TRUE(s.ready);
    ID3D11DeviceContext* real = s.scene.context; // the wrapper counts on it
    const ULONG before = RefCount(real);
    for (int draw = 0; draw < 3; ++draw) {
        s.BeginFrame();
        ASSERT_TRUE(s.Draw(draw % 2 == 0));
        EXPECT_EQ(RefCount(real), before + 1) << "after draw " << draw;
    }
    ID3D11DeviceContext* deferred = nullptr;
    ASSERT_TRUE(SUCCEEDED(s.scene.device->CreateDeferredContext(0, &deferred)));
    RecordingContext wrappedDeferred(deferred);
    wrappedDeferred.offerContext1 = false;
    wrappedDeferred.device = s.device.get();
    const ULONG deferredBefore = RefCount(deferred);
    s.SetCoreContext(&wrappedDeferred);
    EXPECT_TRUE(s.Draw(true));
    EXPECT_EQ(RefCount(real), before) << "the first context's reference, given back once";
    EXPECT_EQ(RefCount(deferred), deferredBefore + 1);
    s.UnloadLibrary();
    EXPECT_EQ(RefCount(deferred), deferredBefore) << "the unload gives back exactly one";
    EXPECT_EQ(RefCount(real), before);
    deferred->Release();
}

// A slot bound plainly is reported by DXVK with the buffer's size in
// constants (64 bytes: 4), which VSSetConstantBuffers1 does not take (counts
// are multiples of 16). Beside a slot that holds a range, the restore binds
// ranges: the plain slot must go back as constants 0 to 4096, never as the 4
// reported. Here the wrapped context of Wine's own Direct3D reports DXVK's answer.
TEST(ConstantRanges, APlainSlotReportedWithACountThatIsNoMultipleOf16GoesBackAsAValidRange) {
    ScenarioOptions options;
    options.wrapContext = true;
    options.rangedConstants = true;
    HandScenario s(options);
    ASSERT_TRUE(s.ready);
    s.native.plainSecondSlot = true;
    s.context->plainBindCount = [](ID3D11Buffer* buffer) {
        D3D11_BUFFER_DESC desc = {};
        buffer->GetDesc(&desc);
        return (desc.ByteWidth + 15) / 16;
    };
    s.BeginFrame();
    SyntheticNativeHandDraw(s.CoreObject(), s.palm, s.viewProj,
                            reinterpret_cast<uintptr_t>(&s.native));
    const ReportedSlots reported = ReportSlots(s.context.get());
    ASSERT_EQ(reported.buffers[1], s.native.extraConstants);
    ASSERT_EQ(reported.count[1], 4u) << "the context reports DXVK's answer";
    for (int draw = 0; draw < 2; ++draw) { // the first also initialises
        s.BeginFrame();
        s.context->binds.clear();
        ASSERT_TRUE(s.Draw(true));
    }
    std::vector<BindCall> restores;
    for (const BindCall& call : s.context->binds) {
        if (call.method == "VSSetConstantBuffers1" && call.objects.size() == 2 &&
            call.objects[0] == s.native.constants) {
            restores.push_back(call);
        }
    }
    ASSERT_FALSE(restores.empty());
    for (const BindCall& call : restores) {
        for (size_t i = 2; i < call.values.size(); ++i) {
            EXPECT_EQ(call.values[i] % 16, 0u) << "no valid range: value " << i;
        }
    }
    ExpectCall(restores.back(), "VSSetConstantBuffers1", {s.native.constants, s.native.extraConstants},
               {0, 2, kRangedFirstConstant, kRangedConstantCount, 0, 4096});
}

} // namespace
