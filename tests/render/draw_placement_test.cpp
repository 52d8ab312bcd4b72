/*
 * Draws one hand, reads the scene's pixels back and checks them against the place expected for the
 * settings in use. The parameterised test does this for several mixes of title, side and settings.
 * Two further tests look at the VR core's routine itself: run by the hook, where it must produce
 * no samples, and called directly as the control. They rely on s.native, where the synthetic
 * routine records what it was given and what it found bound.
 */
#include "hand_placement_check.h"
#include "hand_scenario.h"
#include "reference_transform.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>

// The hand appears where the VR core's model-view-projection times the
// correction matrix puts it, in the colours of its own texture; the VR core's
// own routine draws nothing with the zero index buffer.

namespace {

const char kPlacementIni[] = "[Hands]\r\n"
                             "ScalePercent=130\r\n"
                             "OffsetX=0.012\r\n"
                             "OffsetY=-0.01\r\n"
                             "OffsetZ=0.02\r\n"
                             "RotateX=12\r\n"
                             "RotateY=75\r\n"
                             "RotateZ=-20\r\n";

// The values of kPlacementIni in the form the check needs, with 130 percent as 1.3. The two are
// written out separately and must be changed together; settings the ini leaves out, such as the
// thumb's, keep their defaults.
HandSettings PlacementIniSettings() {
    HandSettings s = kDefaultHandSettings;
    s.Scale = 1.3f;
    s.OffsetX = 0.012f;
    s.OffsetY = -0.01f;
    s.OffsetZ = 0.02f;
    s.RotateX = 12.0f;
    s.RotateY = 75.0f;
    s.RotateZ = -20.0f;
    return s;
}

struct PlacementCase {
    const char* name;
    Title title;
    bool left;
    bool withIni;
};

// GoogleTest picks this overload to print a case by name where it would otherwise dump the bytes.
void PrintTo(const PlacementCase& c, std::ostream* out) {
    *out << c.name;
}

class HandPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(HandPlacement, HandAppearsWhereTheNativeMatrixTimesTheCorrectionPutsIt) {
    const PlacementCase& c = GetParam();
    ScenarioOptions options;
    options.title = c.title;
    options.ini = c.withIni ? kPlacementIni : "";
    HandScenario s(options);
    ASSERT_TRUE(s.ready);
    s.BeginFrame();
    EXPECT_TRUE(s.Draw(c.left));
    Image image = ReadTarget(s.scene);

    const HandColors& colors = c.left ? kLeftHandColors : kRightHandColors;
    const HandColors& other = c.left ? kRightHandColors : kLeftHandColors;
    ExpectHandAt(image, s, c.withIni ? PlacementIniSettings() : kDefaultHandSettings, colors);
    // These counts cover the whole image, so a stray drawing away from the expected place fails
    // too.
    EXPECT_EQ(CountColor(image, kNativeMagenta, 40), 0) << "the native routine drew";
    for (const Rgba& color : other.quadrant) {
        EXPECT_EQ(CountColor(image, color), 0) << "the other hand was drawn";
    }
    // Each colour needs more than 150 pixels, so a hand showing just a part of its texture fails.
    for (const Rgba& color : colors.quadrant) {
        EXPECT_GT(CountColor(image, color), 150);
    }
}

// The second title gets all four mixes of side and settings, the first title two. The names end up
// in the test names, so they must be unique and plain letters and digits.
INSTANTIATE_TEST_SUITE_P(
    TitlesSidesSettings, HandPlacement,
    ::testing::Values(PlacementCase{"SecondTitleLeftDefaults", Title::TovarraII, true, false},
                      PlacementCase{"SecondTitleRightDefaults", Title::TovarraII, false, false},
                      PlacementCase{"FirstTitleLeftDefaults", Title::TovarraI, true, false},
                      PlacementCase{"FirstTitleRightIni", Title::TovarraI, false, true},
                      PlacementCase{"SecondTitleLeftIni", Title::TovarraII, true, true},
                      PlacementCase{"SecondTitleRightIni", Title::TovarraII, false, true}),
    [](const ::testing::TestParamInfo<PlacementCase>& info) { return info.param.name; });

TEST(NativeCapture, TheNativeRoutineRunsWithTheZeroIndexBufferAndRasterisesNothing) {
    HandScenario s;
    ASSERT_TRUE(s.ready);
    s.native.countSamples = true;
    s.BeginFrame();
    ASSERT_TRUE(s.Draw(true));
    EXPECT_EQ(s.native.calls, 1);
    EXPECT_EQ(NativeSamplesDrawn(s.scene.device, s.scene.context, s.native), 0u);
    // Handed on exactly as received.
    EXPECT_EQ(s.native.coreObject, s.CoreObject());
    // The matrices are compared by address, so a copy with equal values would fail.
    EXPECT_EQ(s.native.palm, s.palm);
    EXPECT_EQ(s.native.viewProj, s.viewProj);

    ASSERT_NE(s.native.indexBuffer, nullptr);
    EXPECT_NE(s.native.indexBuffer, s.entryIndexBuffer);
    EXPECT_EQ(s.native.indexFormat, DXGI_FORMAT_R16_UINT);
    EXPECT_EQ(s.native.indexOffset, 0u);
    const D3D11_BUFFER_DESC& desc = s.native.indexBufferDesc;
    // 72 bytes hold 36 indices of 16 bits. All are zero, so each corner is the same vertex and no
    // triangle has an area.
    EXPECT_EQ(desc.ByteWidth, 72u);
    EXPECT_EQ(desc.Usage, D3D11_USAGE_IMMUTABLE);
    EXPECT_EQ(desc.BindFlags, UINT(D3D11_BIND_INDEX_BUFFER));
    EXPECT_EQ(desc.CPUAccessFlags, 0u);
    EXPECT_EQ(desc.MiscFlags, 0u);
    // Still alive: the library holds it until the unload.
    std::vector<uint8_t> bytes = ReadBuffer(s.scene.device, s.scene.context, s.native.indexBuffer);
    EXPECT_EQ(bytes, std::vector<uint8_t>(72, 0));
}

TEST(NativeCapture, TheSameRoutineWithTheCallersIndexBufferDrawsItsQuad) {
    // The control: what the zero index buffer prevents.
    HandScenario s;
    ASSERT_TRUE(s.ready);
    s.native.countSamples = true;
    s.BeginFrame();
    // Called directly, so nothing swaps the index buffer. If this drew nothing either, the zero
    // counts in the tests above would prove nothing.
    SyntheticNativeHandDraw(s.CoreObject(), s.palm, s.viewProj,
                            reinterpret_cast<uintptr_t>(&s.native));
    EXPECT_GT(NativeSamplesDrawn(s.scene.device, s.scene.context, s.native), 1000u);
    EXPECT_GT(CountColor(ReadTarget(s.scene), kNativeMagenta, 40), 1000);
}

} // namespace
