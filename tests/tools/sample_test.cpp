// tvh sample: the bundled hands, the same bytes on every run, shaped for the
// DLL's thumb pose and its metres.
#include "cache_files.h"
#include "hands/thumb_pose.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Each test gets its own folder with a fresh run of the tool in it, and both hands loaded from the
// files. A failed ASSERT in SetUp makes gtest skip the test's body, so the bodies can rely on both
// meshes.
class SampleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ToolRun run = RunTool({"sample", folder.path()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ASSERT_TRUE(LoadCache(folder / "vesk_tl.tvh", left));
        ASSERT_TRUE(LoadCache(folder / "vesk_tr.tvh", right));
    }

    ScratchFolder folder;
    HandMesh left;
    HandMesh right;
};

// Vertex counts by thumb weight: "fully" from 1 up, "partly" strictly between 0 and 1. A vertex of
// weight 0 is in neither, so the sum is the number of vertices the thumb can move.
struct Reach {
    size_t fully = 0;
    size_t partly = 0;
};

// The side is 1 for the left hand and -1 for the right. The weight is taken from x and z alone;
// height plays no part.
Reach ThumbReach(const HandMesh& mesh, float side) {
    Reach reach;
    for (const VertexPT& vertex : mesh.vertices) {
        float weight = ThumbWeight(vertex.position[0], vertex.position[2], side);
        reach.fully += weight >= 1.0f ? 1 : 0;
        reach.partly += weight > 0.0f && weight < 1.0f ? 1 : 0;
    }
    return reach;
}

TEST_F(SampleTest, IsTheSameByteForByteOnEveryRun) {
    // SetUp has made the first run; this is a second process writing to another folder, so a time,
    // a path or a random seed in the output would show.
    ScratchFolder again;
    ASSERT_EQ(RunTool({"sample", again.path()}).exitCode, 0);
    EXPECT_TRUE(ReadBytes(folder / "vesk_tl.tvh") == ReadBytes(again / "vesk_tl.tvh"));
    EXPECT_TRUE(ReadBytes(folder / "vesk_tr.tvh") == ReadBytes(again / "vesk_tr.tvh"));
    // The list is exact: the command leaves nothing but the two hands.
    EXPECT_EQ(again.Files(), (std::vector<std::string>{"vesk_tl.tvh", "vesk_tr.tvh"}));
}

TEST_F(SampleTest, InfoFindsNoProblem) {
    for (const char* name : {"vesk_tl.tvh", "vesk_tr.tvh"}) {
        ToolRun run = RunTool({"info", folder / name});
        EXPECT_EQ(run.exitCode, 0) << run.out;
    }
}

// Compares corner by corner through the triangles, not by index, so the two files may number their
// vertices differently as long as the triangles come in the same order.
TEST_F(SampleTest, RightHandIsTheLeftMirrored) {
    std::vector<Triangle> leftTriangles = TrianglesOf(left);
    std::vector<Triangle> rightTriangles = TrianglesOf(right);
    // Must stop here on a mismatch, because the loop reads the right hand's triangles with the
    // left hand's count.
    ASSERT_EQ(rightTriangles.size(), leftTriangles.size());
    EXPECT_EQ(right.vertices.size(), left.vertices.size());
    for (size_t t = 0; t < leftTriangles.size(); ++t) {
        for (int k = 0; k < 3; ++k) {
            // Corner 0 stays and the other two change places: k = 0, 1, 2 reads corners 0, 2, 1.
            // Negating z alone would turn every face inside out; swapping two corners turns it
            // back.
            VertexPT mirrored = leftTriangles[t][k > 0 ? 3 - k : 0]; // the winding turned
            mirrored.position[2] = -mirrored.position[2];
            EXPECT_TRUE(SameVertex(rightTriangles[t][k], mirrored)) << t << " " << k;
        }
    }
    EXPECT_EQ(right.width, left.width);
    EXPECT_EQ(right.height, left.height);
    // The texture itself is not mirrored; both hands use the same picture with the same texture
    // coordinates.
    EXPECT_EQ(right.pixels, left.pixels);
}

TEST_F(SampleTest, ThumbLiesWhereThePoseTurnsIt) {
    Reach reach = ThumbReach(left, 1.0f);
    EXPECT_GT(reach.fully, 0u);
    EXPECT_GT(reach.partly, 0u);
    EXPECT_LT(reach.fully + reach.partly, left.vertices.size() / 4); // the thumb, not the hand
    Reach mirrored = ThumbReach(right, -1.0f);
    // Exact equality is fair because the right hand differs only in the sign of z, which the side
    // of -1 makes up for.
    EXPECT_EQ(mirrored.fully, reach.fully);
    EXPECT_EQ(mirrored.partly, reach.partly);

    // Turning the thumb moves only vertices near its pivot, none of the fingers'.
    HandMesh posed = left;
    // Works on a copy, so the left hand keeps the rest positions that the loop measures from.
    PoseThumbWith(posed, 1.0f, 30.0f, 0.0f, 0.0f, 0.0f);
    size_t moved = 0;
    for (size_t i = 0; i < posed.vertices.size(); ++i) {
        const float* rest = left.vertices[i].position;
        if (!SameVertex(posed.vertices[i], left.vertices[i])) {
            ++moved;
            // The distance is taken in x and y only, from the rest position. The z check below
            // keeps the moved vertices on the thumb's side of the left hand.
            float dx = rest[0] - 0.055f, dy = rest[1] - 0.045f;
            EXPECT_LT(std::sqrt(dx * dx + dy * dy), 0.07f) << "vertex " << i;
            EXPECT_GT(rest[2], 0.01f) << "vertex " << i;
        }
    }
    // Every vertex with a weight above zero has to move and no other: with 30 fully and 12 partly
    // weighted vertices, moved must be 42.
    EXPECT_EQ(moved, reach.fully + reach.partly);
}

TEST_F(SampleTest, IsSizedLikeAHandInMetres) {
    // The bounds start crossed over, so the first vertex sets both. This holds while the hand lies
    // within one metre of the origin.
    float low[3] = {1, 1, 1}, high[3] = {-1, -1, -1};
    for (const VertexPT& vertex : left.vertices) {
        for (int i = 0; i < 3; ++i) {
            low[i] = std::fmin(low[i], vertex.position[i]);
            high[i] = std::fmax(high[i], vertex.position[i]);
        }
    }
    // The tolerance makes the accepted length 0.145 to 0.205.
    EXPECT_NEAR(high[0] - low[0], 0.175f, 0.03f); // wrist to fingertips: palm 0.09 and fingers
    EXPECT_NEAR(high[2] - low[2], 0.11f, 0.03f);  // across, with the thumb
    EXPECT_NEAR(high[1] - low[1], 0.03f, 0.015f); // thickness
}

TEST_F(SampleTest, TextureIsSkinWhoseOrientationShows) {
    ASSERT_EQ(left.width, 256u);
    ASSERT_EQ(left.height, 256u);
    double sum[3] = {0, 0, 0};
    size_t row = size_t{left.width} * 4;
    bool differsUpsideDown = false;
    bool differsSideways = false;
    for (uint32_t y = 0; y < left.height; ++y) {
        for (uint32_t x = 0; x < left.width; ++x) {
            // Texels are four bytes each, rows follow one another without padding. At width 256 a
            // row is 1024 bytes, so x = 2, y = 1 starts at byte 1032. Its partners are in row 254
            // and in column 253.
            const uint8_t* texel = &left.pixels[y * row + x * 4];
            const uint8_t* upsideDown = &left.pixels[(left.height - 1 - y) * row + x * 4];
            const uint8_t* sideways = &left.pixels[y * row + (left.width - 1 - x) * 4];
            for (int c = 0; c < 3; ++c) {
                sum[c] += texel[c];
                // The bytes are widened to int before the subtraction, so a negative difference is
                // right and abs works. One channel of one texel differing by more than 40 is
                // enough to set the flag; smaller differences are not counted as a visible
                // orientation.
                differsUpsideDown |= std::abs(texel[c] - upsideDown[c]) > 40;
                differsSideways |= std::abs(texel[c] - sideways[c]) > 40;
            }
            EXPECT_EQ(texel[3], 255);
        }
    }
    // Each sum covers the same number of texels, so comparing sums is the same as comparing
    // average colours.
    EXPECT_GT(sum[0], sum[1]); // skin: more red than green, more green than blue
    EXPECT_GT(sum[1], sum[2]);
    EXPECT_TRUE(differsUpsideDown);
    EXPECT_TRUE(differsSideways);
}

// The README's own example, `tvh sample hands/`, names a folder that is not there yet.
TEST_F(SampleTest, MakesTheFolderItIsGiven) {
    // Neither "made" nor "here" exists, so two levels have to be created.
    ToolRun run = RunTool({"sample", folder / "made/here"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(ReadBytes(folder / "vesk_tl.tvh") == ReadBytes(folder / "made/here/vesk_tl.tvh"));
    EXPECT_TRUE(ReadBytes(folder / "vesk_tr.tvh") == ReadBytes(folder / "made/here/vesk_tr.tvh"));
}

// Hand files already there may be the player's own.
TEST_F(SampleTest, ReplacesHandFilesOnlyWithForce) {
    // One hand at a time is put in the way, in a folder of its own, to show that either name alone
    // stops the command.
    for (const char* name : {"vesk_tl.tvh", "vesk_tr.tvh"}) {
        ScratchFolder mine;
        WriteText(mine / name, "my own hand");
        ToolRun run = RunTool({"sample", mine.path()});
        EXPECT_EQ(run.exitCode, 1) << name;
        ASSERT_EQ(run.errLines().size(), 1u) << run.err;
        // The slash binds tighter than the plus, so the path is complete before it is joined to
        // the message.
        EXPECT_EQ(run.err, "tvh: " + mine / name +
                               ": already exists and is not replaced without --force\n");
        // The other hand must be absent too: the refusal covers the whole command, not just the
        // file in the way.
        EXPECT_EQ(mine.Files(), std::vector<std::string>{name});
        std::vector<uint8_t> kept = ReadBytes(mine / name);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "my own hand");

        run = RunTool({"sample", mine.path(), "--force"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(ReadBytes(folder / name) == ReadBytes(mine / name)) << name;
    }
}

// A plain TEST, as no sample hands are needed here.
TEST(SampleErrorTest, AFileWhereTheFolderShouldBeIsOneLineAndWritesNothing) {
    ScratchFolder folder;
    WriteText(folder / "taken", "a file");
    ToolRun run = RunTool({"sample", folder / "taken"});
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_EQ(run.errLines().size(), 1u) << run.err;
    EXPECT_NE(run.err.find("taken: cannot create the folder"), std::string::npos) << run.err;
    EXPECT_EQ(folder.Files(), std::vector<std::string>{"taken"});
}

} // namespace
