// The hand file's limits, enforced by pack with a message naming the limit and
// the value; the limits themselves are accepted.
#include "cache_files.h"
#include "hands/hand_cache.h"
#include "image_codecs.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// A case gives the size of the generated model and texture, plus the expected outcome. Cases keep
// the other sizes small, so that one limit at a time is reached.
struct LimitCase {
    const char* name;
    uint32_t uniqueVertices;
    uint32_t triangles;
    uint32_t textureWidth;
    uint32_t textureHeight;
    const char* message; // "" when the file is written
};

void PrintTo(const LimitCase& value, std::ostream* os) {
    *os << value.name;
}

// An OBJ of one position with `uniqueVertices` texture coordinates, used by
// `triangles` triangles in turn.
std::string WriteLimitObj(const ScratchFolder& folder, uint32_t uniqueVertices,
                          uint32_t triangles) {
    // There is a single position, so corners differ by texture coordinate alone and the packed
    // vertex count equals the number of coordinates in use.
    std::string text = "v 0 0 0\n";
    char line[64];
    for (uint32_t i = 0; i < uniqueVertices; ++i) {
        std::snprintf(line, sizeof line, "vt %u 0\n", i);
        text += line;
    }
    for (uint32_t t = 0; t < triangles; ++t) {
        // The corners walk through the coordinates and wrap around, with + 1 because OBJ counts
        // from 1. For 100000 coordinates and 33334 triangles the last face starts at 3 * 33333 =
        // 99999 and uses 100000, 1 and 2, so all coordinates are used. uniqueVertices must not be
        // 0, and at least 3 are needed for a face to have distinct corners.
        uint32_t a = (3 * t) % uniqueVertices + 1;
        uint32_t b = (3 * t + 1) % uniqueVertices + 1;
        uint32_t c = (3 * t + 2) % uniqueVertices + 1;
        std::snprintf(line, sizeof line, "f 1/%u 1/%u 1/%u\n", a, b, c);
        text += line;
    }
    std::string path = folder / "big.obj";
    WriteText(path, text);
    return path;
}

class LimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(LimitTest, RefusesWhatTheFileCannotHoldAndNamesTheLimit) {
    const LimitCase& limit = GetParam();
    ScratchFolder folder;
    std::string mesh = WriteLimitObj(folder, limit.uniqueVertices, limit.triangles);
    WritePng(folder / "texture.png", PatternImage(limit.textureWidth, limit.textureHeight));
    ToolRun run =
        RunTool({"pack", mesh, "--texture", folder / "texture.png", "-o", folder / "hand.tvh"});
    // An empty message marks a case exactly at its limit. The pack must then succeed, and reading
    // the file back proves that nothing was dropped or scaled to fit.
    if (*limit.message == 0) {
        ASSERT_EQ(run.exitCode, 0) << run.err;
        HandMesh packed;
        ASSERT_TRUE(LoadCache(folder / "hand.tvh", packed));
        EXPECT_EQ(packed.vertices.size(), limit.uniqueVertices);
        EXPECT_EQ(packed.indices.size(), size_t{limit.triangles} * 3);
        EXPECT_EQ(packed.width, limit.textureWidth);
        EXPECT_EQ(packed.height, limit.textureHeight);
        return;
    }
    EXPECT_EQ(run.exitCode, 1);
    std::vector<std::string> lines = run.errLines();
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_NE(lines[0].find(limit.message), std::string::npos) << lines[0];
    EXPECT_FALSE(FileExists(folder / "hand.tvh"));
    // The folder must hold just the two inputs, which also rules out a leftover temporary file.
    EXPECT_EQ(folder.Files(), (std::vector<std::string>{"big.obj", "texture.png"}));
}

// kMaxHandVertices / 3 + 1 triangles supply 100002 corners, enough to use 100000 or 100001
// coordinates. The index limit of 1000000 is not a multiple of three, so the largest accepted list
// has 333333 triangles or 999999 indices, and one more triangle makes 1000002. The texture cases
// stretch one side and keep the other at 1, so the images stay small.
INSTANTIATE_TEST_SUITE_P(
    Limits, LimitTest,
    ::testing::Values(
        LimitCase{"VerticesAtTheLimit", kMaxHandVertices, kMaxHandVertices / 3 + 1, 2, 2, ""},
        LimitCase{"VerticesOverTheLimit", kMaxHandVertices + 1, kMaxHandVertices / 3 + 1, 2, 2,
                  "big.obj: vertex count 100001 is over the limit of 100000 (each corner with "
                  "its own texture coordinate counts, so the UV map's seams add to what "
                  "Blender shows)"},
        LimitCase{"IndicesAtTheLimit", 3, kMaxHandIndices / 3, 2, 2, ""},
        LimitCase{"IndicesOverTheLimit", 3, kMaxHandIndices / 3 + 1, 2, 2,
                  "big.obj: 333,334 triangles (index count 1000002 is over the limit of "
                  "1000000); the limit is 333,333 triangles: reduce them with Blender's "
                  "Decimate modifier"},
        LimitCase{"TextureWidthAtTheLimit", 3, 1, kMaxHandTextureSide, 1, ""},
        LimitCase{"TextureWidthOverTheLimit", 3, 1, kMaxHandTextureSide + 1, 1,
                  "texture.png: texture width 4097 is over the limit of 4096"},
        LimitCase{"TextureHeightAtTheLimit", 3, 1, 1, kMaxHandTextureSide, ""},
        LimitCase{"TextureHeightOverTheLimit", 3, 1, 1, kMaxHandTextureSide + 1,
                  "texture.png: texture height 4097 is over the limit of 4096"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
