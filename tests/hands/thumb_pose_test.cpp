/*
 * Checks PoseThumbWith and ThumbWeight against two restatements of the pose. ReferencePose works
 * in double precision from the geometry and allows an error of kTolerance, while
 * SinglePrecisionPose repeats the float operations in order and demands equal bits. The meshes
 * come from worked tables, edge values or the repeatable PointCloud. Pose writes mesh.vertices
 * from mesh.restVertices, so the rest array serves as the unchanged input for each comparison. The
 * remaining tests cover repeated calls, stale or empty vertex arrays and allocation.
 */
#include "allocation_counter.h"
#include "hands/thumb_pose.h"
#include "test_meshes.h"

#include <ostream>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace {

// The angle is in degrees, as the conversions by pi / 180 below show; the offsets share the unit
// of the vertex positions.
struct ThumbSettings {
    float angle, offsetX, offsetY, offsetZ;
};

void Pose(HandMesh& mesh, float side, const ThumbSettings& t) {
    PoseThumbWith(mesh, side, t.angle, t.offsetX, t.offsetY, t.offsetZ);
}

struct Point {
    double x, y, z;
};

// Clamping comes first because the cubic is a ramp only between 0 and 1. An input of 0.25 gives
// 0.0625 * 2.5 = 0.15625, and 0.5 gives 0.5.
double Smoothstep(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

double ReferenceWeight(double x, double z, double side) {
    return Smoothstep((z * side - 0.01) / 0.025) * Smoothstep((x - 0.04) / 0.04);
}

// The pose worked out in double precision from its geometric meaning: a turn
// about the pivot (0.055, 0.045) and a shift, both scaled by the weight.
Point ReferencePose(const float* position, double side, const ThumbSettings& t) {
    double x = position[0], y = position[1], z = position[2];
    double w = ReferenceWeight(x, z, side);
    double angle = double(t.angle) * 3.14159265358979323846 / 180.0;
    double dx = x - 0.055, dy = y - 0.045;
    double turnedX = 0.055 + dx * std::cos(angle) - dy * std::sin(angle);
    double turnedY = 0.045 + dx * std::sin(angle) + dy * std::cos(angle);
    // Only the z shift is multiplied by side, so a positive offsetZ moves either thumb further
    // from the plane z = 0. The x and y shifts act the same way on both hands.
    return {x + w * (turnedX - x + t.offsetX), y + w * (turnedY - y + t.offsetY),
            z + w * t.offsetZ * side};
}

// Rounding of the single-precision sequence stays far below this; the thumb's
// travel is of the order of 0.01 to 0.1.
constexpr double kTolerance = 2e-6;

// Comparing bytes tells -0.0 from 0.0 and accepts a NaN that was copied unchanged, neither of
// which a float comparison would do.
bool SamePosition(const VertexPT& a, const VertexPT& b) {
    return std::memcmp(a.position, b.position, sizeof a.position) == 0;
}

// The sizes are asserted first because the loop indexes restVertices by the count of vertices. The
// 8 bytes are the two uv floats.
void ExpectUvKept(const HandMesh& mesh) {
    ASSERT_EQ(mesh.vertices.size(), mesh.restVertices.size());
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
        EXPECT_EQ(std::memcmp(mesh.vertices[i].uv, mesh.restVertices[i].uv, 8), 0) << i;
    }
}

// A deterministic cloud of points over and around the thumb region of both hands.
std::vector<std::vector<float>> PointCloud() {
    std::vector<std::vector<float>> points;
    uint32_t state = 12345;
    auto next = [&state](float low, float high) {
        // The state wraps modulo 2^32, which unsigned arithmetic defines. Dropping 8 bits leaves
        // 24, which a float holds exactly, and dividing by 2^24 gives a fraction from 0 up to but
        // not including 1.
        state = state * 1664525u + 1013904223u;
        return low + (high - low) * static_cast<float>(state >> 8) / 16777216.0f;
    };
    // 4003 is three more than a multiple of four, so a pose that works on groups of four also has
    // a tail to handle. The braces evaluate the three next calls from left to right, which fixes
    // the order of the coordinates.
    for (int i = 0; i < 4003; ++i) {
        points.push_back({next(-0.02f, 0.14f), next(-0.02f, 0.12f), next(-0.06f, 0.06f)});
    }
    return points;
}

struct Example {
    const char* name;
    float side;
    ThumbSettings settings;
    Point rest;
    Point expected;
    double weight;
};

// GoogleTest finds this overload through the argument's type and prints the name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const Example& c, std::ostream* out) {
    *out << c.name;
}

class ThumbPoseExample : public testing::TestWithParam<Example> {};

// The weight is checked apart from the position, so a failure shows whether the ramps or the
// movement went wrong. The reference is then held to the same worked figures, which ties the cloud
// tests to numbers that can be checked by hand.
TEST_P(ThumbPoseExample, MovesTheVertexAsWorkedOut) {
    const Example& e = GetParam();
    HandMesh mesh = MeshWithPositions({{float(e.rest.x), float(e.rest.y), float(e.rest.z)}});
    EXPECT_NEAR(ThumbWeight(float(e.rest.x), float(e.rest.z), e.side), e.weight, 1e-6);
    Pose(mesh, e.side, e.settings);
    const float* p = mesh.vertices[0].position;
    EXPECT_NEAR(p[0], e.expected.x, kTolerance);
    EXPECT_NEAR(p[1], e.expected.y, kTolerance);
    EXPECT_NEAR(p[2], e.expected.z, kTolerance);
    // The worked figures agree with the reference, up to the rounding of the inputs.
    Point reference = ReferencePose(mesh.restVertices[0].position, e.side, e.settings);
    EXPECT_NEAR(reference.x, e.expected.x, 1e-8);
    EXPECT_NEAR(reference.y, e.expected.y, 1e-8);
    EXPECT_NEAR(reference.z, e.expected.z, 1e-8);
    ExpectUvKept(mesh);
}

// In LeftQuarterTurn both ramps are clamped to 1 and the vertex lies 0.045 from the pivot along x,
// so the turn puts it 0.045 above the pivot, at (0.055, 0.09). In LeftHalfWeightsShiftX both ramps
// are 0.5, so a quarter of the 0.04 shift arrives and x goes from 0.06 to 0.07.
INSTANTIATE_TEST_SUITE_P(
    Worked, ThumbPoseExample,
    testing::Values(
        Example{"LeftQuarterTurn", 1, {90, 0, 0, 0}, {0.1, 0.045, 0.05}, {0.055, 0.09, 0.05}, 1},
        Example{"LeftHalfWeightsShiftX",
                1,
                {0, 0.04f, 0, 0},
                {0.06, 0.045, 0.0225},
                {0.07, 0.045, 0.0225},
                0.25},
        Example{"RightHalfWeightsShiftZ",
                -1,
                {0, 0, 0, 0.04f},
                {0.06, 0.045, -0.0225},
                {0.06, 0.045, -0.0325},
                0.25},
        Example{"RightIgnoresTheLeftThumbSide",
                -1,
                {0, 0, 0, 0.04f},
                {0.06, 0.045, 0.0225},
                {0.06, 0.045, 0.0225},
                0},
        Example{
            "LeftQuarterTurnBack", 1, {-90, 0, 0, 0}, {0.1, 0.045, 0.05}, {0.055, 0.0, 0.05}, 1}),
    [](const testing::TestParamInfo<Example>& info) { return std::string(info.param.name); });

// Outside the thumb region the rest position stays bit for bit, whatever the settings.
struct Untouched {
    const char* name;
    float side;
    float x, y, z;
};

void PrintTo(const Untouched& c, std::ostream* out) {
    *out << c.name;
}

class ThumbPoseOutside : public testing::TestWithParam<Untouched> {};

TEST_P(ThumbPoseOutside, KeepsTheRestPositionExactly) {
    const Untouched& u = GetParam();
    // The second vertex has full weight on either side: x 0.1 is past 0.08, and z times side is
    // 0.05, past 0.035.
    HandMesh mesh = MeshWithPositions({{u.x, u.y, u.z}, {0.1f, 0.05f, 0.05f * u.side}});
    Pose(mesh, u.side, {30, 0.02f, -0.03f, 0.05f});
    // The comparison is exact because a tiny positive weight at the start of a ramp would be
    // enough to change the bits of the position.
    EXPECT_EQ(ThumbWeight(u.x, u.z, u.side), 0.0f);
    EXPECT_TRUE(SamePosition(mesh.vertices[0], mesh.restVertices[0]));
    // The thumb vertex beside it does move, so the call did its work.
    EXPECT_FALSE(SamePosition(mesh.vertices[1], mesh.restVertices[1]));
    ExpectUvKept(mesh);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ThumbPoseOutside,
    testing::Values(Untouched{"LeftXAtTheRampStart", 1, 0.04f, 0.05f, 0.05f},
                    Untouched{"LeftXBelowTheRamp", 1, 0.02f, 0.05f, 0.05f},
                    Untouched{"LeftXNegative", 1, -0.3f, 0.05f, 0.05f},
                    Untouched{"LeftZAtTheRampStart", 1, 0.1f, 0.05f, 0.01f},
                    Untouched{"LeftZOnTheRightSide", 1, 0.1f, 0.05f, -0.05f},
                    Untouched{"LeftBothAtTheirStarts", 1, 0.04f, 0.05f, 0.01f},
                    Untouched{"RightZAtTheRampStart", -1, 0.1f, 0.05f, -0.01f},
                    Untouched{"RightZOnTheLeftSide", -1, 0.1f, 0.05f, 0.05f},
                    Untouched{"RightXAtTheRampStart", -1, 0.04f, 0.05f, -0.05f},
                    Untouched{"RightZero", -1, 0.0f, 0.0f, 0.0f}),
    [](const testing::TestParamInfo<Untouched>& info) { return std::string(info.param.name); });

struct CloudCase {
    const char* name;
    float side;
    ThumbSettings settings;
};

void PrintTo(const CloudCase& c, std::ostream* out) {
    *out << c.name;
}

class ThumbPoseCloud : public testing::TestWithParam<CloudCase> {};

TEST_P(ThumbPoseCloud, MatchesTheReferenceEverywhere) {
    const CloudCase& c = GetParam();
    HandMesh mesh = MeshWithPositions(PointCloud());
    Pose(mesh, c.side, c.settings);
    int moved = 0;
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
        const float* rest = mesh.restVertices[i].position;
        const float* p = mesh.vertices[i].position;
        Point reference = ReferencePose(rest, c.side, c.settings);
        ASSERT_NEAR(p[0], reference.x, kTolerance) << "vertex " << i;
        ASSERT_NEAR(p[1], reference.y, kTolerance) << "vertex " << i;
        ASSERT_NEAR(p[2], reference.z, kTolerance) << "vertex " << i;
        // A weight of zero demands the rest bits themselves; the tolerance above would let a small
        // drift through.
        if (ReferenceWeight(rest[0], rest[2], c.side) <= 0) {
            ASSERT_TRUE(SamePosition(mesh.vertices[i], mesh.restVertices[i])) << "vertex " << i;
        } else {
            ++moved;
        }
    }
    // moved counts vertices with a positive weight, whether or not their position changed, so the
    // all-zero settings pass too. The bound fails the test if the cloud ever stops covering the
    // thumb region.
    EXPECT_GT(moved, 200);
    ExpectUvKept(mesh);
}

// The pose is a fixed sequence of single-precision operations, so that every
// build gives the same bits; restated here step by step.
void SinglePrecisionPose(float* p, float s, const ThumbSettings& t) {
    float angle = t.angle * 3.1415927f;
    angle = angle / 180.0f;
    float c = std::cos(angle);
    float n = std::sin(angle);
    float x = p[0], y = p[1], z = p[2];
    float a = (z * s - 0.01f) / 0.025f;
    // The form of these comparisons decides what NaN does: a < 1.0f is false for NaN, so the ramp
    // becomes 1 and the vertex is posed at full ramp. Swapping the operands or using std::clamp
    // would give other bits.
    a = (a < 1.0f) ? a : 1.0f;
    a = (a > 0.0f) ? a : 0.0f;
    float b = (x - 0.04f) / 0.04f;
    b = (b < 1.0f) ? b : 1.0f;
    b = (b > 0.0f) ? b : 0.0f;
    float ramps[2] = {(3.0f - (a + a)) * (a * a), (3.0f - (b + b)) * (b * b)};
    float w = ramps[0] * ramps[1];
    // Returning here keeps the rest bits. With x at minus infinity the ramp is 0, yet the
    // arithmetic below would subtract infinities and store NaN.
    if (w <= 0.0f) {
        return;
    }
    float dx = x - 0.055f;
    float dy = y - 0.045f;
    // The grouping is part of the contract, since float addition rounds after each step: adding
    // the pivot before the second product can differ in the last bit from adding it at the end.
    float turnedX = (dx * c + 0.055f) - dy * n;
    float turnedY = (dx * n + 0.045f) + dy * c;
    p[0] = ((turnedX - x) + t.offsetX) * w + x;
    p[1] = ((turnedY - y) + t.offsetY) * w + y;
    p[2] = (t.offsetZ * s) * w + z;
}

// This catches changes that stay within kTolerance, such as a reordered sum or a fused
// multiply-add.
TEST_P(ThumbPoseCloud, GivesTheSameBitsAsTheSinglePrecisionSequence) {
    const CloudCase& c = GetParam();
    HandMesh mesh = MeshWithPositions(PointCloud());
    Pose(mesh, c.side, c.settings);
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
        VertexPT expected = mesh.restVertices[i];
        SinglePrecisionPose(expected.position, c.side, c.settings);
        ASSERT_TRUE(SamePosition(mesh.vertices[i], expected))
            << "vertex " << i << ": " << mesh.vertices[i].position[0] << " "
            << mesh.vertices[i].position[1] << " " << mesh.vertices[i].position[2];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ThumbPoseCloud,
    testing::Values(CloudCase{"LeftTurnOnly", 1, {37.5f, 0, 0, 0}},
                    CloudCase{"RightTurnOnly", -1, {37.5f, 0, 0, 0}},
                    CloudCase{"LeftAtEveryLimit", 1, {-45, 0.08f, -0.08f, 0.08f}},
                    CloudCase{"RightAtEveryLimit", -1, {45, -0.08f, 0.08f, -0.08f}},
                    CloudCase{"LeftMixed", 1, {12, 0.013f, -0.021f, 0.034f}},
                    CloudCase{"RightMixed", -1, {-20, -0.03f, 0.005f, 0.02f}},
                    CloudCase{"RightAllZero", -1, {0, 0, 0, 0}},
                    CloudCase{"LeftOddAngle", 1, {-33.3f, 0.001f, 0.002f, 0.003f}},
                    CloudCase{"RightOddAngle", -1, {7.7f, 0, 0, 0}}),
    [](const testing::TestParamInfo<CloudCase>& info) { return std::string(info.param.name); });

// Equal bits, except that any two NaNs count as equal: which NaN comes out of an
// operation on two of them is the compiler's choice of operand order.
bool SameOrBothNaN(float a, float b) {
    // memcmp still separates -0.0 from 0.0, so the sign of a zero result is checked.
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// Values at and beside every boundary, and those that need care: negative zero,
// subnormals, infinities, NaN, huge values. Each lands in every lane of a group
// of four and in the tail after the last group.
TEST(ThumbPose, SpecialValuesGiveTheSameBitsAsTheSinglePrecisionSequence) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float specials[] = {0.04f,
                              std::nextafter(0.04f, 1.0f),
                              0.08f,
                              std::nextafter(0.08f, 0.0f),
                              0.01f,
                              std::nextafter(0.01f, 1.0f),
                              0.035f,
                              -0.01f,
                              std::nextafter(-0.01f, -1.0f),
                              -0.0f,
                              0.0f,
                              std::numeric_limits<float>::denorm_min(),
                              inf,
                              -inf,
                              nan,
                              1e30f,
                              -1e30f,
                              0.055f,
                              0.045f};
    std::vector<std::vector<float>> points;
    for (float special : specials) {
        // Each pass adds five points, so a pattern moves on by one lane per pass: the first lands
        // at indices 0, 5, 10, 15 and 20, which are lanes 0, 1, 2, 3 and 0.
        for (int lane = 0; lane < 5; ++lane) {
            points.push_back({special, 0.05f, 0.05f});
            points.push_back({0.1f, special, -0.05f});
            points.push_back({0.1f, 0.05f, special});
            points.push_back({special, special, special});
            points.push_back({0.07f, -special, -special});
        }
    }
    points.push_back({0.1f, 0.05f, 0.05f});
    // The 19 specials give 475 points and these two make 477, so this one stands alone after 119
    // groups of four. On side -1 both its ramps are 1; on side 1 the z ramp is 0 and the NaN and
    // infinity must stay as they are.
    points.push_back({nan, 0.05f, -inf});
    for (float side : {1.0f, -1.0f}) {
        for (ThumbSettings settings : {ThumbSettings{30, 0.02f, -0.03f, 0.05f},
                                       ThumbSettings{-45, 0, 0, 0}, ThumbSettings{0, 0, 0, 0}}) {
            HandMesh mesh = MeshWithPositions(points);
            Pose(mesh, side, settings);
            for (size_t i = 0; i < mesh.vertices.size(); ++i) {
                VertexPT expected = mesh.restVertices[i];
                SinglePrecisionPose(expected.position, side, settings);
                for (int k = 0; k < 3; ++k) {
                    ASSERT_TRUE(SameOrBothNaN(mesh.vertices[i].position[k], expected.position[k]))
                        << "vertex " << i << " coordinate " << k << " side " << side << ": "
                        << mesh.vertices[i].position[k] << " instead of " << expected.position[k];
                }
            }
            ExpectUvKept(mesh);
        }
    }
}

// Equal bits are not asked for here: with a zero angle, x - 0.055 + 0.055 need not round back to
// x, so a weighted vertex may shift by a last bit.
TEST(ThumbPose, AllSettingsZeroKeepsEveryVertexToRounding) {
    for (float side : {1.0f, -1.0f}) {
        HandMesh mesh = MeshWithPositions(PointCloud());
        Pose(mesh, side, {0, 0, 0, 0});
        for (size_t i = 0; i < mesh.vertices.size(); ++i) {
            for (int k = 0; k < 3; ++k) {
                ASSERT_NEAR(mesh.vertices[i].position[k], mesh.restVertices[i].position[k], 1e-7)
                    << "vertex " << i << " side " << side;
            }
        }
        ExpectUvKept(mesh);
    }
}

TEST(ThumbPose, RepeatedCallsGiveIdenticalVertices) {
    HandMesh mesh = MeshWithPositions(PointCloud());
    const ThumbSettings settings{25, 0.03f, -0.02f, 0.01f};
    Pose(mesh, 1, settings);
    std::vector<VertexPT> first = mesh.vertices;
    Pose(mesh, 1, settings);
    EXPECT_TRUE(SameBytes(mesh.vertices, first));
    // A different pose in between would leave its trace if the call built on the current vertices
    // instead of the rest.
    Pose(mesh, 1, {-40, -0.05f, 0.06f, 0.07f});
    Pose(mesh, 1, settings);
    EXPECT_TRUE(SameBytes(mesh.vertices, first));
}

TEST(ThumbPose, StartsFromTheRestVerticesWhateverVerticesHeld) {
    HandMesh expected = MeshWithPositions(PointCloud());
    Pose(expected, -1, {10, 0.01f, 0.02f, 0.03f});
    // The counts lie below and above the cloud's 4003, so the call has to both grow and shrink the
    // array, and the filler value 9 must not survive.
    for (size_t count : {size_t{0}, size_t{7}, size_t{9000}}) {
        HandMesh mesh = MeshWithPositions(PointCloud());
        mesh.vertices.assign(count, VertexPT{{9, 9, 9}, {9, 9}});
        Pose(mesh, -1, {10, 0.01f, 0.02f, 0.03f});
        EXPECT_TRUE(SameBytes(mesh.vertices, expected.vertices)) << count << " vertices before";
    }
}

// The first call must drop five stale vertices; the second starts with both arrays already empty.
TEST(ThumbPose, EmptyRestLeavesNoVertices) {
    HandMesh mesh;
    mesh.vertices.assign(5, VertexPT{{0.1f, 0.05f, 0.05f}, {0, 0}});
    Pose(mesh, 1, {45, 0.08f, 0.08f, 0.08f});
    EXPECT_TRUE(mesh.vertices.empty());
    Pose(mesh, -1, {0, 0, 0, 0});
    EXPECT_TRUE(mesh.vertices.empty());
}

TEST(ThumbPose, AllocatesNothingOnceVerticesMatchTheRest) {
    HandMesh mesh = PatternMesh(100000, 3, 1, 1);
    // The count is taken after PatternMesh has given vertices the size of restVertices, so the
    // five poses have no reason to grow the array.
    int64_t before = AllocationCalls();
    for (int i = 0; i < 5; ++i) {
        Pose(mesh, i % 2 == 0 ? 1.0f : -1.0f, {float(i * 10), 0.01f, 0.02f, 0.03f});
    }
    EXPECT_EQ(AllocationCalls(), before);
}

} // namespace
