/*
 * Tests the hand meshes through real files and through the shared settings. The loading tests
 * write a small pattern mesh into a ScenarioFolder, call LoadHandCache on its path and compare the
 * result with the source, while another handle is open, after the file was cut short, or under
 * unusual paths. The thumb tests set the global gHandSettings and compare what PoseThumb does with
 * explicit values. That global is never restored here, so each test that poses a thumb sets it
 * first.
 */
#include "config/hand_settings.h"
#include "file_holder.h"
#include "hands/hand_cache.h"
#include "hands/hand_meshes.h"
#include "hands/thumb_pose.h"
#include "scenario.h"
#include "test_meshes.h"

#include <ostream>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// Encoded, this takes 24 + 20 * 6 + 4 * 9 + 4 * 4 * 3 = 228 bytes; the cut lengths in ClosedCase
// depend on it.
HandMesh SmallHand() {
    return PatternMesh(6, 9, 4, 3);
}

// Access and share mode of a handle that is already open when the load starts. Windows checks both
// ways: the loader may ask only for what this share mode permits, and its own share mode must
// permit this access.
struct HeldOpen {
    const char* name;
    DWORD access;
    DWORD share;
};

void PrintTo(const HeldOpen& c, std::ostream* out) {
    *out << c.name;
}

class LoadWhileHeldOpen : public testing::TestWithParam<HeldOpen> {};

TEST_P(LoadWhileHeldOpen, StillLoads) {
    const HeldOpen& held = GetParam();
    ScenarioFolder folder;
    std::wstring path = folder.File(L"vesk_tl.tvh");
    HandMesh source = SmallHand();
    ASSERT_TRUE(WriteHandFile(path, source));
    HANDLE other = CreateFileW(path.c_str(), held.access, held.share, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    HandMesh mesh;
    // EXPECT and not ASSERT, so that the other handle is closed even when the load fails.
    EXPECT_TRUE(LoadHandCache(path, mesh));
    CloseHandle(other);
    ExpectLoadedAs(mesh, source);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoadWhileHeldOpen,
    testing::Values(HeldOpen{"WriterDenyingNothing", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
                    HeldOpen{"ReaderDenyingNothing", GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
                    HeldOpen{"WriterDenyingOtherWriters", GENERIC_WRITE, FILE_SHARE_READ},
                    HeldOpen{"ReaderDenyingWriters", GENERIC_READ, FILE_SHARE_READ}),
    [](const testing::TestParamInfo<HeldOpen>& info) { return std::string(info.param.name); });

struct ClosedCase {
    const char* name;
    size_t keepBytes; // 0: the whole file
    bool loads;
};

void PrintTo(const ClosedCase& c, std::ostream* out) {
    *out << c.name;
}

class LoadClosesTheFile : public testing::TestWithParam<ClosedCase> {};

// Each case makes the loader return at a different point, and the file must be closed after all of
// them. An open that shares nothing fails while a handle is left over, and so the check needs no
// look inside the loader.
TEST_P(LoadClosesTheFile, OnEveryReturn) {
    const ClosedCase& c = GetParam();
    ScenarioFolder folder;
    std::wstring path = folder.File(L"vesk_tr.tvh");
    std::vector<uint8_t> bytes = EncodeHandCache(SmallHand());
    if (c.keepBytes != 0) {
        bytes.resize(c.keepBytes);
    }
    ASSERT_TRUE(WriteFileBytes(path, std::string(bytes.begin(), bytes.end())));
    HandMesh mesh;
    EXPECT_EQ(LoadHandCache(path, mesh), c.loads);
    EXPECT_TRUE(NobodyHoldsOpen(path));
    EXPECT_TRUE(DeleteFileW(path.c_str()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoadClosesTheFile,
    testing::Values(ClosedCase{"Loaded", 0, true}, ClosedCase{"BadMagic", 5, false},
                    ClosedCase{"ShortHeader", 17, false}, ClosedCase{"ShortTexels", 200, false}),
    [](const testing::TestParamInfo<ClosedCase>& info) { return std::string(info.param.name); });

TEST(LoadHandCache, MissingFileOrAFolderFails) {
    ScenarioFolder folder;
    HandMesh mesh;
    EXPECT_FALSE(LoadHandCache(folder.File(L"vesk_tl.tvh"), mesh));
    EXPECT_FALSE(LoadHandCache(folder.path, mesh));
    EXPECT_FALSE(LoadHandCache(L"", mesh));
    EXPECT_TRUE(mesh.vertices.empty());
}

// Characters outside any 8-bit code page: a narrow path could not name them.
TEST(LoadHandCache, PathBeyondTheAnsiCodePageLoads) {
    ScenarioFolder folder;
    std::wstring data = folder.File(L"TovarraVRHands \u00c4\u00df \u65e5\u672c \u0416\u044f");
    ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::path(data)));
    // The last character needs two wchar_t units on Windows, so the name also covers surrogate
    // pairs.
    std::wstring path = data + L"\\vesk_tl \u2603\U0001F590.tvh";
    HandMesh source = SmallHand();
    ASSERT_TRUE(WriteHandFile(path, source));
    HandMesh mesh;
    ASSERT_TRUE(LoadHandCache(path, mesh));
    ExpectLoadedAs(mesh, source);
}

TEST(HandMeshes, TwoEmptyHandsWithTheirFilesAndSides) {
    // Holds only as long as nothing in the same run has loaded into the two global meshes before
    // this test.
    EXPECT_TRUE(gLeftHandMesh.vertices.empty() && gLeftHandMesh.restVertices.empty());
    EXPECT_TRUE(gRightHandMesh.indices.empty() && gRightHandMesh.pixels.empty());
    EXPECT_EQ(gLeftHandMesh.vertexBuffer, nullptr);
    EXPECT_EQ(gRightHandMesh.textureView, nullptr);
    EXPECT_EQ(std::wstring(kLeftHandFileName), L"vesk_tl.tvh");
    EXPECT_EQ(std::wstring(kRightHandFileName), L"vesk_tr.tvh");
    EXPECT_EQ(kLeftHandSide, 1.0f);
    EXPECT_EQ(kRightHandSide, -1.0f);
}

// 15 * 13 = 195 points: x runs from 0 to 0.14, while y falls from 0.1 to 0.016 as z rises from
// -0.03 to 0.03. The spread gives the comparison points at many distances from the thumb.
HandMesh ThumbCloud() {
    std::vector<std::vector<float>> points;
    for (int i = 0; i < 15; ++i) {
        for (int k = 0; k < 13; ++k) {
            points.push_back({0.01f * i, 0.1f - 0.007f * k, 0.005f * (k - 6)});
        }
    }
    return MeshWithPositions(points);
}

// PoseThumb takes the four thumb values of the hand settings as they are now
// and nothing else of them.
TEST(PoseThumb, ReadsTheThumbValuesOfTheHandSettings) {
    // The two entries share their first seven values and differ in the last four.
    const HandSettings thumbs[] = {
        {1, 0, 0, 0, 0, 0, 0, 30, 0.02f, -0.01f, 0.03f},
        {1, 0, 0, 0, 0, 0, 0, -45, -0.08f, 0.08f, -0.05f},
    };
    for (const HandSettings& settings : thumbs) {
        for (float side : {kLeftHandSide, kRightHandSide}) {
            HandMesh expected = ThumbCloud();
            PoseThumbWith(expected, side, settings.ThumbAngleOffset, settings.ThumbOffsetX,
                          settings.ThumbOffsetY, settings.ThumbOffsetZ);
            gHandSettings = settings;
            // The placement values play no part in the pose.
            gHandSettings.Scale = 3.5f;
            gHandSettings.OffsetX = 0.4f;
            gHandSettings.RotateZ = 77.0f;
            HandMesh mesh = ThumbCloud();
            PoseThumb(mesh, side);
            // Compared byte for byte, without a tolerance: both ways must do the very same
            // arithmetic on the same numbers.
            EXPECT_TRUE(SameBytes(mesh.vertices, expected.vertices))
                << settings.ThumbAngleOffset << " side " << side;
        }
    }
}

// The same mesh is posed three times, and each pose has to start from the rest position, not from
// the last result. After the turn by 90 degrees y is 0.09; with the angle back at 0 and an offset
// of 0.02, y must be 0.045 + 0.02 = 0.065 and not 0.11.
TEST(PoseThumb, FollowsAChangeOfTheSettings) {
    HandMesh mesh = MeshWithPositions({{0.1f, 0.045f, 0.05f}});
    gHandSettings = kDefaultHandSettings;
    PoseThumb(mesh, kLeftHandSide);
    EXPECT_NEAR(mesh.vertices[0].position[0], 0.1, 1e-6);
    gHandSettings.ThumbAngleOffset = 90;
    PoseThumb(mesh, kLeftHandSide);
    EXPECT_NEAR(mesh.vertices[0].position[0], 0.055, 2e-6);
    EXPECT_NEAR(mesh.vertices[0].position[1], 0.09, 2e-6);
    gHandSettings.ThumbAngleOffset = 0;
    gHandSettings.ThumbOffsetY = 0.02f;
    PoseThumb(mesh, kLeftHandSide);
    EXPECT_NEAR(mesh.vertices[0].position[0], 0.1, 1e-6);
    EXPECT_NEAR(mesh.vertices[0].position[1], 0.065, 2e-6);
}

} // namespace
