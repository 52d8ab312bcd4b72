// tvh info: what a hand file holds, and every problem, including what the DLL
// accepts without a word.
#include "cache_files.h"
#include "hands/hand_cache.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

namespace {

// All probe vertices share one texture coordinate, which is why info is expected to print the
// ranges [0.25, 0.25] and [0.5, 0.5].
VertexPT Vertex(float x, float y, float z) {
    return {{x, y, z}, {0.25f, 0.5f}};
}

// One vertex the left thumb pose moves fully, one partly, the same for the right
// one, and one it leaves alone.
HandMesh ThumbProbeMesh() {
    // The encoded file has 156 bytes: a 24-byte header, 5 vertices of 20 bytes, 6 indices of 4
    // bytes and 2 texels of 4 bytes. Expected sizes in the tests below depend on this sum, so a
    // change to the mesh has to be carried over to them.
    HandMesh mesh;
    mesh.vertices = {Vertex(0.1f, 0.045f, 0.05f), Vertex(0.06f, 0.045f, 0.0225f),
                     Vertex(0.06f, 0.045f, -0.0225f), Vertex(0.1f, 0.0f, -0.05f),
                     Vertex(0.0f, 0.0f, 0.0f)};
    mesh.restVertices = mesh.vertices;
    mesh.indices = {0, 1, 2, 2, 3, 4};
    mesh.width = 2;
    mesh.height = 1;
    mesh.pixels.assign(8, 200);
    return mesh;
}

bool HasLine(const ToolRun& run, const std::string& line) {
    std::vector<std::string> lines = Lines(run.out);
    // The whole line must match, so a longer line that merely contains the text does not count.
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(InfoTest, ReportsHeaderBoundsAndWhatTheThumbPoseMoves) {
    ScratchFolder folder;
    SaveCache(folder / "hand.tvh", ThumbProbeMesh());
    ToolRun run = RunTool({"info", folder / "hand.tvh"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    for (const char* line :
         {"magic: TVRHAND1", "vertices: 5", "indices: 6 (2 triangles)", "texture: 2 x 1",
          "size: 156 bytes, 0 after the texels (never read)",
          "bounds: x [0, 0.1], y [0, 0.045], z [-0.05, 0.05]",
          "texcoords: u [0.25, 0.25], v [0.5, 0.5]",
          "thumb pose, left hand (+1): 1 vertex fully, 1 partly",
          "thumb pose, right hand (-1): 1 vertex fully, 1 partly", "no problems found"}) {
        // A non-fatal check, so one run shows all the missing lines together with the full output.
        EXPECT_TRUE(HasLine(run, line)) << "missing \"" << line << "\" in:\n" << run.out;
    }
    EXPECT_EQ(run.err, "");
}

TEST(InfoTest, BytesAfterTheTexelsAreNotAProblem) {
    ScratchFolder folder;
    std::vector<uint8_t> bytes = EncodeHandCache(ThumbProbeMesh());
    // 156 + 5 gives the 161 bytes expected below. Extra bytes are reported but leave the exit code
    // at 0.
    bytes.insert(bytes.end(), 5, 0xEE);
    WriteBytes(folder / "hand.tvh", bytes);
    ToolRun run = RunTool({"info", folder / "hand.tvh"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(HasLine(run, "size: 161 bytes, 5 after the texels (never read)")) << run.out;
}

TEST(InfoTest, ReportsWhatTheDllAcceptsSilently) {
    ScratchFolder folder;
    HandMesh mesh = ThumbProbeMesh();
    // Seven indices leave one over after two triangles. The values 7 and 9 are not below the 5
    // vertices, and the first of them stands at position 3.
    mesh.indices = {0, 1, 2, 7, 4, 9, 3};
    // One bad number in a position and one in a texture coordinate show that both are searched.
    // The expected bounds are those of the intact mesh: the NaN must not spread into them, and
    // vertex 3, bad only in u, must still supply the lowest z, -0.05.
    mesh.vertices[1].position[2] = std::numeric_limits<float>::quiet_NaN();
    mesh.vertices[3].uv[0] = std::numeric_limits<float>::infinity();
    SaveCache(folder / "bad.tvh", mesh);
    HandMesh loaded;
    // Without this the test would prove nothing: if the reader refused the file, info would be
    // right to report something else.
    ASSERT_TRUE(LoadCache(folder / "bad.tvh", loaded)); // the DLL takes it as it is

    ToolRun run = RunTool({"info", folder / "bad.tvh"});
    EXPECT_EQ(run.exitCode, 1);
    for (const char* line :
         {"problem: the index count 7 is not a multiple of three: the last index draws nothing",
          "problem: 2 indices are not below the vertex count 5 (the first, index 3, is 7)",
          "problem: 2 vertices hold a number that is not finite (the first is vertex 1)",
          "3 problems found", "bounds: x [0, 0.1], y [0, 0.045], z [-0.05, 0.05]"}) {
        EXPECT_TRUE(HasLine(run, line)) << "missing \"" << line << "\" in:\n" << run.out;
    }
}

// Files the DLL's reader refuses, each for its first failing test.
struct RefusedCase {
    const char* name;
    // Changes the bytes of a well-formed file in place, so that a case differs from a good file in
    // one respect.
    std::function<void(std::vector<uint8_t>&)> spoil;
    const char* problem;
    std::vector<std::string> header; // lines that still show
};

// GoogleTest finds this by the argument's type and prints the case name instead of raw bytes. It
// must stay in the same namespace as the type.
void PrintTo(const RefusedCase& value, std::ostream* os) {
    *os << value.name;
}

// Overwrites a header field in the host's byte order. The counts follow the 8-byte magic: vertices
// at 8, indices at 12, texture width at 16 and height at 20. The caller must keep offset + 4
// within the vector.
void SetU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    std::memcpy(bytes.data() + offset, &value, 4);
}

class InfoRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(InfoRefusedTest, SaysWhyTheDllRefusesTheFile) {
    ScratchFolder folder;
    std::vector<uint8_t> bytes = EncodeHandCache(ThumbProbeMesh());
    GetParam().spoil(bytes);
    WriteBytes(folder / "hand.tvh", bytes);
    HandMesh loaded;
    // Ties the tool's message to the real reader: should the reader begin to accept such a file,
    // the case fails here and not at the wording.
    ASSERT_FALSE(LoadCache(folder / "hand.tvh", loaded)); // the case is one the DLL refuses

    ToolRun run = RunTool({"info", folder / "hand.tvh"});
    EXPECT_EQ(run.exitCode, 1);
    std::string expected = std::string("problem: the DLL refuses this file: ") + GetParam().problem;
    EXPECT_TRUE(HasLine(run, expected)) << "missing \"" << expected << "\" in:\n" << run.out;
    // Exactly one problem is expected, so later checks must not add follow-on complaints about the
    // same file.
    EXPECT_TRUE(HasLine(run, "1 problem found")) << run.out;
    for (const std::string& line : GetParam().header) {
        EXPECT_TRUE(HasLine(run, line)) << "missing \"" << line << "\" in:\n" << run.out;
    }
}

// The oversized counts are written without adding data, so the expected messages need the limits
// tested before the file length. Cutting to 15 bytes leaves the magic, the vertex count and three
// bytes of the index count; removing one byte from a full file leaves 155 of 156. The last
// argument turns the case names into test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Refused, InfoRefusedTest,
    ::testing::Values(
        RefusedCase{"MagicInOtherCase",
                    [](auto& b) { b[6] = 'd'; },
                    "the file does not start with \"TVRHAND1\"",
                    {"magic: not \"TVRHAND1\"", "size: 156 bytes"}},
        RefusedCase{"ShorterThanTheMagic",
                    [](auto& b) { b.resize(5); },
                    "the file does not start with \"TVRHAND1\"",
                    {"size: 5 bytes"}},
        RefusedCase{"HeaderEndsEarly",
                    [](auto& b) { b.resize(15); },
                    "the header ends early, after 15 bytes",
                    {"magic: TVRHAND1"}},
        RefusedCase{"NoVertices",
                    [](auto& b) { SetU32(b, 8, 0); },
                    "the vertex count is 0",
                    {"vertices: 0"}},
        RefusedCase{"NoIndices", [](auto& b) { SetU32(b, 12, 0); }, "the index count is 0", {}},
        RefusedCase{"NoTextureHeight",
                    [](auto& b) { SetU32(b, 20, 0); },
                    "the texture height is 0",
                    {"texture: 2 x 0"}},
        RefusedCase{"TooManyVertices",
                    [](auto& b) { SetU32(b, 8, 100001); },
                    "vertex count 100001 is over the limit of 100000",
                    {}},
        RefusedCase{"TooManyIndices",
                    [](auto& b) { SetU32(b, 12, 1000001); },
                    "index count 1000001 is over the limit of 1000000",
                    {}},
        RefusedCase{"TextureTooWide",
                    [](auto& b) { SetU32(b, 16, 4097); },
                    "texture width 4097 is over the limit of 4096",
                    {"texture: 4097 x 1"}},
        RefusedCase{"OneByteShort",
                    [](auto& b) { b.pop_back(); },
                    "the file holds 155 bytes, its header needs 156",
                    {"size: 155 bytes, the header needs 156"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that cannot be opened is reported on the error stream and leaves standard output empty,
// unlike a refused file, whose problems are part of the normal report.
TEST(InfoTest, MissingFileIsOneLineAndAFailure) {
    ScratchFolder folder;
    ToolRun run = RunTool({"info", folder / "absent.tvh"});
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_EQ(run.errLines().size(), 1u);
    EXPECT_EQ(run.errLines()[0],
              "tvh: " + (folder / "absent.tvh") + ": cannot open: No such file or directory");
    EXPECT_EQ(run.out, "");
}

} // namespace
