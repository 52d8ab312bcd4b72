// tvh pack on bad input: one line naming the file and the problem, a non-zero
// exit, and nothing written.
#include "cache_files.h"
#include "fixture_files.h"
#include "image_codecs.h"
#include "tool_run.h"

#include <stb_image_write.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>

namespace {

using nlohmann::json;

// Writes the case's files and returns the arguments after "pack".
using Setup = std::function<std::vector<std::string>(const ScratchFolder&)>;

struct PackErrorCase {
    const char* name;
    Setup setup;
    std::vector<std::string> expected; // each a part of the one error line
    int exitCode = 1;
};

void PrintTo(const PackErrorCase& value, std::ostream* os) {
    *os << value.name;
}

std::string Gltf(const ScratchFolder& folder, const GltfEdit& edit = nullptr,
                 GltfOptions options = {}) {
    return WriteGltfFixture(folder, "hand", SmallHandMesh(), options, edit);
}

std::vector<std::string> WithTexture(const std::string& mesh, const ScratchFolder& folder) {
    return {mesh, "--texture", folder / "texture.png"};
}

std::vector<std::string> Text(const ScratchFolder& folder, const std::string& name,
                              const std::string& text) {
    WriteText(folder / name, text);
    return WithTexture(folder / name, folder);
}

class PackErrorTest : public ::testing::TestWithParam<PackErrorCase> {};

TEST_P(PackErrorTest, ReportsOneLineAndWritesNothing) {
    ScratchFolder folder;
    WritePng(folder / "texture.png", PatternImage(4, 4));
    std::vector<std::string> arguments = GetParam().setup(folder);
    std::vector<std::string> before = folder.Files();
    arguments.insert(arguments.begin(), "pack");
    if (std::find(arguments.begin(), arguments.end(), "-o") == arguments.end()) {
        arguments.insert(arguments.end(), {"-o", folder / "out.tvh"});
    }
    ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.exitCode, GetParam().exitCode);
    std::vector<std::string> lines = run.errLines();
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0].rfind("tvh: ", 0), 0u) << lines[0];
    for (const std::string& part : GetParam().expected) {
        EXPECT_NE(lines[0].find(part), std::string::npos)
            << "\"" << part << "\" not in: " << lines[0];
    }
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(folder.Files(), before); // no output, no partial file
}

void Erase(json& value, const char* key) {
    value.erase(key);
}

const PackErrorCase kCases[] = {
    // The mesh file itself.
    {"MissingMesh",
     [](const ScratchFolder& f) { return WithTexture(f / "absent.gltf", f); },
     {"absent.gltf: cannot open: No such file or directory"}},
    {"UnknownMeshFormat",
     [](const ScratchFolder& f) { return Text(f, "hand.fbx", "Kaydara FBX Binary"); },
     {"hand.fbx: unknown mesh format \".fbx\""}},
    {"MeshIsAFolder",
     [](const ScratchFolder& f) {
         std::filesystem::create_directory(f / "folder.gltf");
         return WithTexture(f / "folder.gltf", f);
     },
     {"folder.gltf: is a folder"}},
    {"GltfNotJson",
     [](const ScratchFolder& f) { return Text(f, "broken.gltf", "{ \"asset\": [ not json"); },
     {"broken.gltf: not a valid glTF file"}},
    {"GlbBrokenHeader",
     [](const ScratchFolder& f) { return Text(f, "broken.glb", "glTF\2\0\0\0 short and wrong"); },
     {"broken.glb: not a valid glTF file"}},
    {"GltfBufferMissing",
     [](const ScratchFolder& f) {
         std::string path = Gltf(f);
         std::filesystem::remove(f / "hand.bin");
         return WithTexture(path, f);
     },
     {"hand.gltf: not a valid glTF file"}},
    // What the glTF says about its own data.
    {"AccessorPastItsView",
     [](const ScratchFolder& f) {
         return WithTexture(Gltf(f, [](json& g, auto&) { g["accessors"][0]["count"] = 1000; }), f);
     },
     {"hand.gltf: accessor 0 reads past the end of buffer view 0"}},
    {"AccessorOffsetPastItsView",
     [](const ScratchFolder& f) {
         return WithTexture(Gltf(f, [](json& g, auto&) { g["accessors"][1]["byteOffset"] = 52; }),
                            f);
     },
     {"hand.gltf: accessor 1 reads past the end of buffer view 1"}},
    {"ViewPastItsBuffer",
     [](const ScratchFolder& f) {
         return WithTexture(
             Gltf(f, [](json& g, auto&) { g["bufferViews"][1]["byteOffset"] = 4000; }), f);
     },
     {"hand.gltf: accessor 1: buffer view 1 reaches past the end of buffer 0"}},
    {"IndexBeyondTheVertices",
     [](const ScratchFolder& f) {
         FixtureMesh mesh = SmallHandMesh();
         mesh.indices[4] = 7;
         return WithTexture(WriteGltfFixture(f, "hand", mesh), f);
     },
     {"hand.gltf: accessor 2 holds the index 7, not below its 7 vertices"}},
    {"TriangleListCut",
     [](const ScratchFolder& f) {
         return WithTexture(Gltf(f, [](json& g, auto&) { g["accessors"][2]["count"] = 11; }), f);
     },
     {"hand.gltf: a triangle list whose index count 11 is not a multiple of three"}},
    {"NoTextureCoordinates",
     [](const ScratchFolder& f) {
         return WithTexture(Gltf(f,
                                 [](json& g, auto&) {
                                     Erase(g["meshes"][0]["primitives"][0]["attributes"],
                                           "TEXCOORD_0");
                                 }),
                            f);
     },
     {"hand.gltf: a primitive has no texture coordinates (TEXCOORD_0)"}},
    {"TextureCoordinatesOfTheWrongType",
     [](const ScratchFolder& f) {
         return WithTexture(Gltf(f, [](json& g, auto&) { g["accessors"][1]["type"] = "VEC3"; }), f);
     },
     {"hand.gltf: accessor 1 has the wrong element type"}},
    {"SparseAccessor",
     [](const ScratchFolder& f) {
         return WithTexture(Gltf(f,
                                 [](json& g, auto&) {
                                     g["accessors"][0]["sparse"] = {
                                         {"count", 1},
                                         {"indices", {{"bufferView", 2}, {"componentType", 5125}}},
                                         {"values", {{"bufferView", 0}}}};
                                 }),
                            f);
     },
     {"hand.gltf: accessor 0 is sparse"}},
    {"NodeInACycle",
     [](const ScratchFolder& f) {
         return WithTexture(Gltf(f, [](json& g, auto&) { g["nodes"][0]["children"] = {0}; }), f);
     },
     {"hand.gltf: node 0 appears twice in the scene"}},
    {"NodeThatDoesNotExist",
     [](const ScratchFolder& f) {
         return WithTexture(Gltf(f, [](json& g, auto&) { g["scenes"][0]["nodes"] = {5}; }), f);
     },
     {"hand.gltf: node 5 does not exist"}},
    {"PositionNotFinite",
     [](const ScratchFolder& f) {
         return WithTexture(Gltf(f,
                                 [](json&, std::vector<uint8_t>& buffer) {
                                     float nan = std::numeric_limits<float>::quiet_NaN();
                                     std::memcpy(buffer.data() + 4, &nan, 4);
                                 }),
                            f);
     },
     {"hand.gltf: a vertex position or texture coordinate is not a finite number"}},
    // The texture the mesh names for itself.
    {"GltfImageMissing",
     [](const ScratchFolder& f) {
         GltfOptions options;
         options.imageUri = "absent.png";
         return std::vector<std::string>{Gltf(f, nullptr, options)};
     },
     {"hand.gltf: cannot read its base-colour image \"absent.png\"; give one with --texture"}},
    {"GltfWithoutTexture",
     [](const ScratchFolder& f) {
         GltfOptions options;
         options.imageUri = "";
         return std::vector<std::string>{Gltf(f, nullptr, options)};
     },
     {"hand.gltf: has no base-colour texture; give one with --texture"}},
    {"GltfImageNotAnImage",
     [](const ScratchFolder& f) {
         WriteText(f / "notes.png", "not an image");
         GltfOptions options;
         options.imageUri = "notes.png";
         return std::vector<std::string>{Gltf(f, nullptr, options)};
     },
     {"hand.gltf (notes.png): not a PNG or JPEG image"}},
    // OBJ.
    {"ObjWithoutFaces",
     [](const ScratchFolder& f) { return Text(f, "empty.obj", "v 0 0 0\nvt 0 0\n"); },
     {"empty.obj: has no triangles"}},
    {"ObjVertexBeyondTheList",
     [](const ScratchFolder& f) { return Text(f, "hand.obj", "v 0 0 0\nvt 0 0\nf 1/1 1/1 2/1\n"); },
     {"hand.obj: face 1 names the vertex 2 of 1"}},
    {"ObjNegativeIndexBeforeTheList",
     [](const ScratchFolder& f) {
         return Text(f, "hand.obj", "v 0 0 0\nvt 0 0\nf 1/1 -2/1 1/1\n");
     },
     {"hand.obj: face 1 names the vertex 0 of 1"}},
    {"ObjTexCoordBeyondTheList",
     [](const ScratchFolder& f) {
         return Text(f, "hand.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1 3/4\n");
     },
     {"hand.obj: face 1 names the texture coordinate 4 of 1"}},
    {"ObjFaceWithoutTexCoords",
     [](const ScratchFolder& f) {
         return Text(f, "hand.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
     },
     {"hand.obj: face 1 has no texture coordinates"}},
    {"ObjZeroIndex",
     [](const ScratchFolder& f) {
         return Text(f, "hand.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 0/1 1/1 2/1\n");
     },
     {"hand.obj: not a valid OBJ file"}},
    {"ObjWithoutMaterial",
     [](const ScratchFolder& f) {
         return std::vector<std::string>{WriteObjFixture(f, "hand", SmallHandMesh(), "")};
     },
     {"hand.obj: has no texture of its own (no map_Kd in its material); give one with --texture"}},
    {"ObjMaterialTextureMissing",
     [](const ScratchFolder& f) {
         return std::vector<std::string>{WriteObjFixture(f, "hand", SmallHandMesh(), "absent.png")};
     },
     {"absent.png: cannot open: No such file or directory"}},
    // The texture given on the command line.
    {"TextureMissing",
     [](const ScratchFolder& f) {
         return std::vector<std::string>{Gltf(f), "--texture", f / "absent.png"};
     },
     {"absent.png: cannot open: No such file or directory"}},
    {"TextureNotAnImage",
     [](const ScratchFolder& f) {
         WriteText(f / "notes.png", "hello");
         return std::vector<std::string>{Gltf(f), "--texture", f / "notes.png"};
     },
     {"notes.png: not a PNG or JPEG image"}},
    {"TexturePngCut",
     [](const ScratchFolder& f) {
         std::vector<uint8_t> png = EncodePngBytes(PatternImage(16, 16));
         png.resize(60);
         WriteBytes(f / "cut.png", png);
         return std::vector<std::string>{Gltf(f), "--texture", f / "cut.png"};
     },
     {"cut.png: cannot decode the image"}},
    {"TextureBmp",
     [](const ScratchFolder& f) {
         Rgba image = PatternImage(4, 4);
         stbi_write_bmp((f / "texture.bmp").c_str(), 4, 4, 4, image.texels.data());
         return std::vector<std::string>{Gltf(f), "--texture", f / "texture.bmp"};
     },
     {"texture.bmp: not a PNG or JPEG image"}},
    // The output.
    {"OutputFolderMissing",
     [](const ScratchFolder& f) {
         return std::vector<std::string>{Gltf(f), "-o", f / "nowhere/out.tvh"};
     },
     {"nowhere/out.tvh: cannot create: No such file or directory"}},
    {"OutputIsAFolder",
     [](const ScratchFolder& f) {
         std::filesystem::create_directory(f / "taken.tvh");
         return std::vector<std::string>{Gltf(f), "-o", f / "taken.tvh"};
     },
     {"taken.tvh: cannot replace"}},
    // The command line.
    {"AxesRepeated",
     [](const ScratchFolder& f) {
         return std::vector<std::string>{Gltf(f), "--axes", "x,x,y"};
     },
     {"--axes \"x,x,y\": name x, y and z once each"},
     2},
    {"AxesTooFew",
     [](const ScratchFolder& f) {
         return std::vector<std::string>{Gltf(f), "--axes", "x,-z"};
     },
     {"--axes \"x,-z\""},
     2},
    {"ScaleZero",
     [](const ScratchFolder& f) {
         return std::vector<std::string>{Gltf(f), "--scale", "0"};
     },
     {"--scale", "must be a positive number"},
     2},
    {"ScaleNegative",
     [](const ScratchFolder& f) {
         return std::vector<std::string>{Gltf(f), "--scale", "-2"};
     },
     {"--scale", "must be a positive number"},
     2},
    {"ScaleNotANumber",
     [](const ScratchFolder& f) {
         return std::vector<std::string>{Gltf(f), "--scale", "big"};
     },
     {"--scale"},
     2},
    {"UvOriginUnknown",
     [](const ScratchFolder& f) {
         return std::vector<std::string>{Gltf(f), "--uv-origin", "left"};
     },
     {"--uv-origin"},
     2},
    {"OutputNotGiven",
     [](const ScratchFolder& f) {
         return std::vector<std::string>{Gltf(f), "-o"};
     },
     {"-o"},
     2},
};

INSTANTIATE_TEST_SUITE_P(BadInput, PackErrorTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PackErrorKeepsTarget, AFailedPackLeavesTheOldFileAsItWas) {
    ScratchFolder folder;
    WriteText(folder / "hand.tvh", "the old hand");
    WriteText(folder / "notes.png", "hello");
    std::string mesh = WriteGltfFixture(folder, "hand", SmallHandMesh());
    ToolRun run =
        RunTool({"pack", mesh, "--texture", folder / "notes.png", "-o", folder / "hand.tvh"});
    EXPECT_EQ(run.exitCode, 1);
    std::vector<uint8_t> kept = ReadBytes(folder / "hand.tvh");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "the old hand");
}

} // namespace
