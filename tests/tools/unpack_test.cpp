// tvh unpack: a hand file back to files a modelling program opens.
#include "cache_files.h"
#include "hands/hand_cache.h"
#include "image_codecs.h"
#include "tool_run.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>

namespace {

// A square of two triangles, 0 1 2 and 0 2 3, over four vertices. The values are picked to tell
// mistakes apart: z runs from -0.02 to 0.03, so the lower and upper bounds differ in size, and the
// picture is 3 by 5, so a swapped width and height would show.
HandMesh SmallCache() {
    HandMesh mesh;
    mesh.vertices = {{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f}},
                     {{0.1f, 0.0f, 0.0f}, {1.0f, 0.0f}},
                     {{0.1f, 0.1f, -0.02f}, {1.0f, 1.0f}},
                     {{0.0f, 0.1f, 0.03f}, {0.0f, 1.0f}}};
    mesh.restVertices = mesh.vertices;
    mesh.indices = {0, 1, 2, 0, 2, 3};
    Rgba image = PatternImage(3, 5);
    mesh.width = image.width;
    mesh.height = image.height;
    mesh.pixels = image.texels;
    return mesh;
}

size_t CountLinesStartingWith(const std::string& text, const std::string& prefix) {
    size_t count = 0;
    for (const std::string& line : Lines(text)) {
        // rfind with position 0 tests only the start of the line and does not search the rest of
        // it.
        count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
}

class UnpackTest : public ::testing::Test {
  protected:
    void SetUp() override { SaveCache(folder / "hand.tvh", SmallCache()); }
    ScratchFolder folder;
};

TEST_F(UnpackTest, WritesGltfWithThePngBesideIt) {
    ToolRun run = RunTool({"unpack", folder / "hand.tvh", "-o", folder / "out.gltf"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(folder.Files(), (std::vector<std::string>{"hand.tvh", "out.gltf", "out.png"}));
    Rgba png = DecodeImage(folder / "out.png");
    EXPECT_EQ(png.width, 3u);
    EXPECT_EQ(png.height, 5u);
    // PNG loses nothing, so the decoded texels must equal the stored pixels exactly, including the
    // order of the rows.
    EXPECT_EQ(png.texels, SmallCache().pixels);

    std::vector<uint8_t> text = ReadBytes(folder / "out.gltf");
    nlohmann::json gltf = nlohmann::json::parse(text.begin(), text.end());
    EXPECT_EQ(gltf["asset"]["version"], "2.0");
    EXPECT_EQ(gltf["images"][0]["uri"], "out.png");
    const nlohmann::json& primitive = gltf["meshes"][0]["primitives"][0];
    // The primitive holds accessor numbers, not data, so each count is reached through the
    // accessors array: 4 positions, and 6 indices for the two triangles.
    EXPECT_EQ(gltf["accessors"][primitive["attributes"]["POSITION"].get<int>()]["count"], 4);
    EXPECT_EQ(gltf["accessors"][primitive["indices"].get<int>()]["count"], 6);
    nlohmann::json position = gltf["accessors"][primitive["attributes"]["POSITION"].get<int>()];
    // glTF requires the bounds of POSITION to be given. The z bounds come from the third and
    // fourth vertices of the small mesh.
    EXPECT_FLOAT_EQ(position["min"][2].get<float>(), -0.02f);
    EXPECT_FLOAT_EQ(position["max"][2].get<float>(), 0.03f);
}

// Without -o the output takes the hand file's name with its extension replaced, and the PNG
// follows the same name.
TEST_F(UnpackTest, DefaultsToTheFilesNameWithGltf) {
    ToolRun run = RunTool({"unpack", folder / "hand.tvh"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(folder.Files(), (std::vector<std::string>{"hand.gltf", "hand.png", "hand.tvh"}));
}

TEST_F(UnpackTest, GlbHoldsItsTextureItself) {
    ToolRun run = RunTool({"unpack", folder / "hand.tvh", "-o", folder / "out.glb"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // No PNG may appear beside the model, as the GLB carries the image.
    EXPECT_EQ(folder.Files(), (std::vector<std::string>{"hand.tvh", "out.glb"}));
    std::vector<uint8_t> glb = ReadBytes(folder / "out.glb");
    // A GLB header alone takes 12 bytes, so a longer file has content after it. Stopping here also
    // keeps the four-byte read below within the vector.
    ASSERT_GT(glb.size(), 12u);
    EXPECT_EQ(std::string(glb.begin(), glb.begin() + 4), "glTF");
}

// OBJ counts v from the texture's last row: v is turned, the image stays as packed.
TEST_F(UnpackTest, ObjCountsVFromTheLastRowAndKeepsThePngAsPacked) {
    ToolRun run = RunTool({"unpack", folder / "hand.tvh", "-o", folder / "out.obj"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(folder.Files(),
              (std::vector<std::string>{"hand.tvh", "out.mtl", "out.obj", "out.png"}));
    Rgba png = DecodeImage(folder / "out.png");
    Rgba stored{3, 5, SmallCache().pixels};
    EXPECT_EQ(png.texels, stored.texels);
    std::vector<uint8_t> obj = ReadBytes(folder / "out.obj");
    std::string text(obj.begin(), obj.end());
    // The space in the prefix matters: "v " does not match the "vt " lines.
    EXPECT_EQ(CountLinesStartingWith(text, "v "), 4u);
    EXPECT_EQ(CountLinesStartingWith(text, "vt "), 4u);
    EXPECT_EQ(CountLinesStartingWith(text, "f "), 2u);
    EXPECT_EQ(CountLinesStartingWith(text, "mtllib out.mtl"), 1u);
    // Each v is written as 1 - v while u stays. The stored pairs 0 0, 1 0, 1 1, 0 1 become 0 1, 1
    // 1, 1 0, 0 0, in vertex order.
    EXPECT_NE(text.find("vt 0 1\nvt 1 1\nvt 1 0\nvt 0 0\n"), std::string::npos) << text;
    std::vector<uint8_t> mtl = ReadBytes(folder / "out.mtl");
    EXPECT_EQ(CountLinesStartingWith(std::string(mtl.begin(), mtl.end()), "map_Kd out.png"), 1u);
}

// Files unpack refuses: one line, a non-zero exit and nothing written.
struct UnpackErrorCase {
    const char* name;
    // Spoils the file in one of two ways: change the mesh, which is then encoded, or fill the
    // bytes, which are written as they are. A case that does neither gets a valid hand file, and
    // its fault lies in the output name.
    std::function<void(HandMesh&, std::vector<uint8_t>&)> spoil;
    const char* output; // the -o name
    // Only a part of the error text, searched for anywhere in the line.
    const char* message;
};

void PrintTo(const UnpackErrorCase& value, std::ostream* os) {
    *os << value.name;
}

// Does not build on UnpackTest, whose SetUp would write a good hand file first.
class UnpackErrorTest : public ::testing::TestWithParam<UnpackErrorCase> {};

TEST_P(UnpackErrorTest, RefusesWithOneLineAndWritesNothing) {
    ScratchFolder folder;
    HandMesh mesh = SmallCache();
    std::vector<uint8_t> bytes;
    GetParam().spoil(mesh, bytes);
    // Empty bytes mean that the case did not supply a raw file, so the mesh, changed or not, is
    // encoded.
    if (bytes.empty()) {
        bytes = EncodeHandCache(mesh);
    }
    WriteBytes(folder / "hand.tvh", bytes);
    ToolRun run = RunTool({"unpack", folder / "hand.tvh", "-o", folder / GetParam().output});
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_EQ(run.errLines().size(), 1u) << run.err;
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    // Neither a half-written model nor a companion file may be left behind.
    EXPECT_EQ(folder.Files(), (std::vector<std::string>{"hand.tvh"}));
}

// The spoiled values sit just past the limit. With 4 vertices the valid indices are 0 to 3, so 4
// is the first bad one; dropping one of 6 indices leaves 5, which no longer makes whole triangles.
INSTANTIATE_TEST_SUITE_P(
    BadFiles, UnpackErrorTest,
    ::testing::Values(
        UnpackErrorCase{"RefusedByTheDll",
                        [](HandMesh&, std::vector<uint8_t>& bytes) {
                            // Only the last of the eight bytes differs from the start that the
                            // message asks for.
                            bytes.assign({'T', 'V', 'R', 'H', 'A', 'N', 'D', '2'});
                        },
                        "out.gltf",
                        "hand.tvh: the DLL refuses this file: the file does not start with "
                        "\"TVRHAND1\""},
        UnpackErrorCase{"IndexBeyondTheVertices",
                        [](HandMesh& mesh, std::vector<uint8_t>&) { mesh.indices[5] = 4; },
                        "out.gltf",
                        "hand.tvh: cannot be unpacked: 1 index is not below the vertex count 4"},
        UnpackErrorCase{"IndicesNotInThrees",
                        [](HandMesh& mesh, std::vector<uint8_t>&) { mesh.indices.pop_back(); },
                        "out.obj",
                        "hand.tvh: cannot be unpacked: the index count 5 is not a multiple of "
                        "three"},
        UnpackErrorCase{"NotFinite",
                        [](HandMesh& mesh, std::vector<uint8_t>&) {
                            // The NaN is put in a texture coordinate, so checking the positions
                            // alone would not find it.
                            mesh.vertices[2].uv[1] = std::numeric_limits<float>::quiet_NaN();
                        },
                        "out.glb", "hand.tvh: cannot be unpacked: 1 vertex holds a number"},
        UnpackErrorCase{"UnknownOutputFormat", [](HandMesh&, std::vector<uint8_t>&) {}, "out.fbx",
                        "out.fbx: unknown output format \".fbx\""},
        UnpackErrorCase{"OutputFolderMissing", [](HandMesh&, std::vector<uint8_t>&) {},
                        "nowhere/out.gltf", "nowhere/out.gltf: cannot create"}),
    [](const auto& info) { return std::string(info.param.name); });

// Files beside the model that it did not name: kept, unless --force.
TEST_F(UnpackTest, KeepsAnExistingCompanionWithoutForce) {
    // The command names only out.obj; out.png is a file that the OBJ output brings with it.
    WriteText(folder / "out.png", "someone's picture");
    ToolRun run = RunTool({"unpack", folder / "hand.tvh", "-o", folder / "out.obj"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "tvh: " + folder / "out.png" +
                           ": already exists and is not replaced without --force\n");
    // The model and its MTL are missing too, although nothing stood in their way: one blocked
    // companion stops the whole set.
    EXPECT_EQ(folder.Files(), (std::vector<std::string>{"hand.tvh", "out.png"}));
    std::vector<uint8_t> kept = ReadBytes(folder / "out.png");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "someone's picture");

    run = RunTool({"unpack", folder / "hand.tvh", "-o", folder / "out.obj", "--force"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Decoding to a width of 3 shows that the text was really replaced by the hand's picture.
    EXPECT_EQ(DecodeImage(folder / "out.png").width, 3u);
}

TEST_F(UnpackTest, ReplacesItsOwnNamedOutput) {
    WriteText(folder / "out.glb", "old");
    ToolRun run = RunTool({"unpack", folder / "hand.tvh", "-o", folder / "out.glb"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // "old" is three bytes long, so a larger file means that it was replaced. The file named with
    // -o needs no --force, unlike its companions.
    EXPECT_GT(ReadBytes(folder / "out.glb").size(), 3u);
}

// The PNG cannot be written (a folder has its name): neither the OBJ nor the
// MTL is left behind, and what was there stays.
TEST_F(UnpackTest, WritesAllItsFilesOrNone) {
    WriteText(folder / "out.obj", "the old model");
    // A folder cannot be replaced by a file even with --force, which makes the PNG fail while the
    // OBJ and MTL could be written.
    std::filesystem::create_directory(folder / "out.png");
    ToolRun run = RunTool({"unpack", folder / "hand.tvh", "-o", folder / "out.obj", "--force"});
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_EQ(run.errLines().size(), 1u) << run.err;
    EXPECT_NE(run.err.find("out.png: cannot replace"), std::string::npos) << run.err;
    // The exact list shows that there is no out.mtl and no temporary file left over.
    EXPECT_EQ(folder.Files(), (std::vector<std::string>{"hand.tvh", "out.obj", "out.png"}));
    std::vector<uint8_t> kept = ReadBytes(folder / "out.obj");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "the old model");
}

TEST_F(UnpackTest, RefusesToWriteOverTheHandFile) {
    std::filesystem::copy_file(folder / "hand.tvh", folder / "hand.gltf");
    std::vector<uint8_t> before = ReadBytes(folder / "hand.tvh");
    ToolRun run = RunTool({"unpack", folder / "hand.tvh", "-o", folder / "hand.tvh.obj"});
    EXPECT_EQ(run.exitCode, 0) << run.err; // hand.tvh.mtl and hand.tvh.png beside it: fine
    // Naming the hand file itself as output is already stopped by its extension, which is not an
    // output format.
    run = RunTool({"unpack", folder / "hand.tvh", "-o", folder / "hand.tvh"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("unknown output format"), std::string::npos) << run.err;
    // A hand file under a .png name: unpacking it to hand.gltf would put the texture in hand.png,
    // on top of the input. Even --force must not allow that.
    SaveCache(folder / "hand.png", SmallCache());
    run = RunTool({"unpack", folder / "hand.png", "-o", folder / "hand.gltf", "--force"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("hand.png: is the hand file being unpacked; write elsewhere"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ReadBytes(folder / "hand.tvh"), before);
    HandMesh still;
    // hand.png must still load as a hand, so the texture was not written over it.
    EXPECT_TRUE(LoadCache(folder / "hand.png", still));
}

TEST(UnpackMissingTest, MissingFileIsOneLine) {
    ScratchFolder folder;
    ToolRun run = RunTool({"unpack", folder / "absent.tvh"});
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_EQ(run.errLines().size(), 1u);
    EXPECT_NE(run.err.find("absent.tvh: cannot open: No such file or directory"),
              std::string::npos);
    // The default output names, taken from the missing file, must not have been created either.
    EXPECT_TRUE(folder.Files().empty());
}

} // namespace
