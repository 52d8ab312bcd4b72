/*
 * Checks ComputeHandCorrection bit for bit against values worked out in the tests, and again
 * within a tolerance against a separately computed reference. The fixture resets the settings, the
 * recorded module and the once-per-side log flags, because these are globals that one test would
 * otherwise pass on to the next. A test sets gHandSettings, builds a palm matrix, calls the
 * function and compares the result or the log. Matrices are row-major with the translation in
 * elements 3, 7 and 11, so a palm axis is a column of the upper 3x3.
 */
#include "reference_transform.h"
#include "scenario.h"

#include "config/hand_settings.h"
#include "module/lifecycle.h"
#include "module/module_paths.h"
#include "render/hand_correction.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

// The correction matrix, element by element in single precision, and the palm
// lines written once per side.

namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A zeroed struct alone would have a scale of 0 and collapse the matrix. With Scale at 1 and no
// turn or offset, only the palm's own scale is left to act.
HandSettings Plain() {
    HandSettings s = {};
    s.Scale = 1.0f;
    return s;
}

class Correction : public ::testing::Test {
  protected:
    void SetUp() override {
        module = LoadStandInModule(folder.path);
        ASSERT_NE(module, nullptr);
        RecordLibraryModule(module);
        // With a flag still set by an earlier test, that side's palm lines would be missing from
        // this test's log.
        gPalmLogged[0] = gPalmLogged[1] = false;
        gHandSettings = kDefaultHandSettings;
    }
    void TearDown() override {
        // The recorded handle is cleared before the module is freed, so it never refers to an
        // unloaded image.
        RecordLibraryModule(nullptr);
        FreeLibrary(module);
        gHandSettings = kDefaultHandSettings;
    }
    std::vector<std::string> Lines() const {
        return GetFileAttributesW(folder.LogPath().c_str()) == INVALID_FILE_ATTRIBUTES
                   ? std::vector<std::string>{}
                   : ReadLogLines(folder.LogPath());
    }
    ScenarioFolder folder;
    HMODULE module = nullptr;
};

// Comparing bit patterns is stricter than ==: +0 and -0 count as different. The bytes are copied
// because reading a float through a uint32_t pointer is undefined behaviour.
void ExpectBits(const float actual[16], const float expected[16]) {
    for (int i = 0; i < 16; ++i) {
        uint32_t a, e;
        std::memcpy(&a, &actual[i], 4);
        std::memcpy(&e, &expected[i], 4);
        EXPECT_EQ(a, e) << "element " << i << ": " << actual[i] << " instead of " << expected[i];
    }
}

TEST_F(Correction, PlainSettingsAndAUnitPalmGiveTheIdentity) {
    gHandSettings = Plain();
    float m[16];
    ASSERT_TRUE(ComputeHandCorrection(kIdentity, HandSide::Left, m));
    ExpectBits(m, kIdentity);
}

TEST_F(Correction, TheDefaultSettingsTurnThePlusZAxisOntoPlusX) {
    float m[16];
    ASSERT_TRUE(ComputeHandCorrection(kIdentity, HandSide::Right, m));
    // This float lies slightly above a quarter turn, so its cosine is about -4.37e-8 and not 0.
    // That is why k stays in the expected matrix, and why element 3 is -0.055 * -4.37e-8, about
    // 2.4e-9. Column 2, where +Z goes, is (1, 0, k).
    const float k = std::cos(1.5707964f);
    const float expected[16] = {k, 0, 1, -0.055f * k, 0, 1, 0, 0, -1, 0, k, 0.055f, 0, 0, 0, 1};
    ExpectBits(m, expected);
    EXPECT_NEAR(m[3], 2.4e-9, 1e-10);
}

TEST_F(Correction, APalmScaleOfTwoIsDividedOut) {
    gHandSettings = Plain();
    float palm[16] = {2, 0, 0, 5, 0, 2, 0, 6, 0, 0, 2, 7, 0, 0, 0, 1};
    float m[16];
    ASSERT_TRUE(ComputeHandCorrection(palm, HandSide::Left, m));
    const float expected[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1};
    ExpectBits(m, expected);
}

TEST_F(Correction, TheOffsetGrowsWithTheScale) {
    gHandSettings = Plain();
    gHandSettings.Scale = 2.0f;
    gHandSettings.OffsetX = 0.1f;
    float m[16];
    ASSERT_TRUE(ComputeHandCorrection(kIdentity, HandSide::Left, m));
    EXPECT_EQ(m[3], 2.0f * 0.1f); // the mesh origin lands at x = 0.2
    EXPECT_EQ(m[0], 2.0f);
}

TEST_F(Correction, ThePalmTranslationAndBottomRowPlayNoPart) {
    gHandSettings.RotateX = 10;
    gHandSettings.RotateZ = -30;
    float palm[16];
    const double scale[3] = {1.3, 0.8, 2.1};
    const double moved[3] = {0, 0, 0};
    PalmMatrix(40, scale, moved, palm);
    float a[16], b[16];
    ASSERT_TRUE(ComputeHandCorrection(palm, HandSide::Left, a));
    // Everything outside the upper 3x3 changes between the two calls, and so does the side, so
    // equal bits show that neither enters the matrix.
    palm[3] = 12.5f, palm[7] = -3.0f, palm[11] = 100.0f;
    palm[12] = 0.3f, palm[13] = -7.0f, palm[14] = 2.0f, palm[15] = 9.0f;
    ASSERT_TRUE(ComputeHandCorrection(palm, HandSide::Right, b));
    ExpectBits(a, b);
}

// The sequence written out again on its own: each product summed from 0 in
// order, M = K (Rx (Ry (Rz (T S)))).
void Product(const float l[16], const float r[16], float out[16]) {
    // The result is built in a local array because callers pass one matrix as both r and out, as
    // in Product(ry, c, c).
    float result[16];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // Starting from +0 also settles the sign of zeros: +0 plus -0 is +0, so a term such as
            // -sin(0) * 0 cannot leave a -0 that ExpectBits would report.
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) {
                sum = sum + l[4 * i + k] * r[4 * k + j];
            }
            result[4 * i + j] = sum;
        }
    }
    std::memcpy(out, result, sizeof result);
}

void SequenceReference(const HandSettings& s, const float palm[16], float out[16]) {
    float ts[16];
    float t[16] = {1, 0, 0, s.Scale * s.OffsetX, 0, 1, 0, s.Scale * s.OffsetY,
                   0, 0, 1, s.Scale * s.OffsetZ, 0, 0, 0, 1};
    float sc[16] = {s.Scale, 0, 0, 0, 0, s.Scale, 0, 0, 0, 0, s.Scale, 0, 0, 0, 0, 1};
    Product(t, sc, ts);
    auto radians = [](float degrees) { return (degrees * 3.1415927f) / 180.0f; };
    float z = radians(s.RotateZ), y = radians(s.RotateY), x = radians(s.RotateX);
    float rz[16] = {
        std::cos(z), -std::sin(z), 0, 0, std::sin(z), std::cos(z), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float ry[16] = {std::cos(y),  0, std::sin(y), 0, 0, 1, 0, 0,
                    -std::sin(y), 0, std::cos(y), 0, 0, 0, 0, 1};
    float rx[16] = {1, 0, 0, 0, 0, std::cos(x), -std::sin(x), 0, 0, std::sin(x), std::cos(x),
                    0, 0, 0, 0, 1};
    float c[16];
    Product(rz, ts, c);
    Product(ry, c, c);
    Product(rx, c, c);
    // k[5 * i] walks the diagonal: elements 0, 5 and 10. Each is one over the length of palm
    // column i, and K stands leftmost, so it divides row i of the product.
    float k[16] = {};
    for (int i = 0; i < 3; ++i) {
        float sum = 0.0f;
        sum = sum + palm[i] * palm[i];
        sum = sum + palm[4 + i] * palm[4 + i];
        sum = sum + palm[8 + i] * palm[8 + i];
        k[5 * i] = 1.0f / std::sqrt(sum);
    }
    k[15] = 1;
    Product(k, c, out);
}

struct SettingsCase {
    const char* name;
    HandSettings settings;
    double turn;
    double scale[3];
};

// gtest finds this overload through the parameter's type and prints the case name; otherwise a
// failure message would show the struct's raw bytes.
void PrintTo(const SettingsCase& c, std::ostream* out) {
    *out << c.name;
}

class CorrectionSequence : public Correction, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(CorrectionSequence, IsTheExactSinglePrecisionSequenceAndTheTransformItDescribes) {
    const SettingsCase& c = GetParam();
    gHandSettings = c.settings;
    float palm[16];
    const double moved[3] = {0.4, -0.2, 1.5};
    PalmMatrix(c.turn, c.scale, moved, palm);
    float m[16];
    ASSERT_TRUE(ComputeHandCorrection(palm, HandSide::Left, m));
    float sequence[16];
    SequenceReference(c.settings, palm, sequence);
    // The exact check notices a changed order of operations. The tolerance check after it notices
    // a mistake that the function and the written-out sequence have in common.
    ExpectBits(m, sequence);
    Matrix4d reference = ReferenceCorrection(c.settings, palm);
    for (int i = 0; i < 16; ++i) {
        // The margin is absolute near zero and relative for large elements: 2e-6 at a reference of
        // 0, 1e-5 at a reference of 4.
        EXPECT_NEAR(m[i], reference.m[i], 2e-6 * (1 + std::abs(reference.m[i]))) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, CorrectionSequence,
    ::testing::Values(
        SettingsCase{"Defaults", kDefaultHandSettings, 0, {1, 1, 1}},
        SettingsCase{"DefaultsOnAScaledPalm", kDefaultHandSettings, 30, {1.6, 0.7, 1.3}},
        SettingsCase{"AllTurns",
                     {1.25f, 0.0123f, -0.02f, 0.5f, 12.345f, -75.5f, 180.0f, 0, 0, 0, 0},
                     -20,
                     {0.5, 2.0, 3.0}},
        SettingsCase{"LargeAngles",
                     {0.7f, -0.055f, 0.03f, -0.01f, 400.0f, -190.0f, 725.0f, 0, 0, 0, 0},
                     95,
                     {1.0, 1.0, 0.25}},
        SettingsCase{
            "ZeroScale", {0.0f, 0.1f, 0.2f, 0.3f, 10.0f, 20.0f, 30.0f, 0, 0, 0, 0}, 0, {1, 1, 1}}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

TEST_F(Correction, BothSidesGetTheSameMatrix) {
    float palm[16];
    const double scale[3] = {1.6, 0.7, 1.3};
    const double moved[3] = {0.01, 0.02, 0.03};
    PalmMatrix(25, scale, moved, palm);
    float left[16], right[16];
    ASSERT_TRUE(ComputeHandCorrection(palm, HandSide::Left, left));
    ASSERT_TRUE(ComputeHandCorrection(palm, HandSide::Right, right));
    ExpectBits(left, right);
}

struct DegenerateCase {
    const char* name;
    int column;
    float value; // the column's only entry, in row `column`
    bool accepted;
};

void PrintTo(const DegenerateCase& c, std::ostream* out) {
    *out << c.name;
}

class DegeneratePalm : public Correction, public ::testing::WithParamInterface<DegenerateCase> {};

// Replaces one diagonal entry of the identity, so that column's length is |value| and the other
// two stay 1. Five log lines, a heading and four rows, are expected whether or not the palm is
// accepted.
TEST_P(DegeneratePalm, IsRejectedOnlyWhenAnAxisIsNoLongerThanAMillionth) {
    const DegenerateCase& c = GetParam();
    float palm[16];
    std::memcpy(palm, kIdentity, sizeof palm);
    palm[5 * c.column] = c.value;
    float m[16];
    std::memset(m, 0x55, sizeof m);
    EXPECT_EQ(ComputeHandCorrection(palm, HandSide::Left, m), c.accepted);
    EXPECT_EQ(Lines().size(), 5u) << "the palm lines come before the test";
}

// 5e-7 and 2e-6 lie on either side of the limit of 1e-6. -0.5 counts as length 0.5, since lengths
// come from squares. Ordered comparisons with NaN are false, so a NaN axis is not found too short
// and is accepted.
INSTANTIATE_TEST_SUITE_P(
    Axes, DegeneratePalm,
    ::testing::Values(DegenerateCase{"FirstZero", 0, 0.0f, false},
                      DegenerateCase{"SecondZero", 1, 0.0f, false},
                      DegenerateCase{"ThirdZero", 2, 0.0f, false},
                      DegenerateCase{"HalfAMillionth", 1, 5e-7f, false},
                      DegenerateCase{"TwoMillionths", 1, 2e-6f, true},
                      DegenerateCase{"NegativeButLong", 2, -0.5f, true},
                      DegenerateCase{"NotANumberPasses", 0, std::numeric_limits<float>::quiet_NaN(),
                                     true}),
    [](const ::testing::TestParamInfo<DegenerateCase>& info) { return info.param.name; });

TEST_F(Correction, PalmLinesAreWrittenOncePerSideEvenForADegeneratePalm) {
    // The heading shows column lengths, not row lengths: column 1 is (0.5, 0, -1), which gives
    // sqrt(1.25) = 1.11803. Column 0 is all zeros, and that makes the call return false.
    const float degenerate[16] = {0, 0.5f, 0, 1.25f, 0, 0, 2, -0.5f, 0, -1, 0, 0.125f, 0, 0, 0, 1};
    float m[16];
    EXPECT_FALSE(ComputeHandCorrection(degenerate, HandSide::Left, m));
    EXPECT_FALSE(ComputeHandCorrection(degenerate, HandSide::Left, m));
    const float palm[16] = {3, 0, 0, 0.1f, 0, 0, -0.25f, 0.2f, 0, 4, 0, -0.3f, 0, 0, 0, 1};
    // This left palm is valid but adds no lines, because the rejected one already used the left
    // side's single logging. The ten lines expected below are five per side.
    EXPECT_TRUE(ComputeHandCorrection(palm, HandSide::Left, m));
    EXPECT_TRUE(ComputeHandCorrection(palm, HandSide::Right, m));
    EXPECT_TRUE(ComputeHandCorrection(palm, HandSide::Right, m));
    EXPECT_TRUE(gPalmLogged[0]);
    EXPECT_TRUE(gPalmLogged[1]);
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "left palm transform scale=(0.00000, 1.11803, 2.00000)",
                           "  [0.000000 0.500000 0.000000 1.250000]",
                           "  [0.000000 0.000000 2.000000 -0.500000]",
                           "  [0.000000 -1.000000 0.000000 0.125000]",
                           "  [0.000000 0.000000 0.000000 1.000000]",
                           "right palm transform scale=(3.00000, 4.00000, 0.25000)",
                           "  [3.000000 0.000000 0.000000 0.100000]",
                           "  [0.000000 0.000000 -0.250000 0.200000]",
                           "  [0.000000 4.000000 0.000000 -0.300000]",
                           "  [0.000000 0.000000 0.000000 1.000000]",
                       }));
}

TEST(HandSideNames, AreLeftAndRight) {
    EXPECT_STREQ(HandSideName(HandSide::Left), "left");
    EXPECT_STREQ(HandSideName(HandSide::Right), "right");
}

} // namespace
