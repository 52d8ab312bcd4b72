// tvh pack on bad input: one line naming the file and the problem, a non-zero
// exit, and nothing written.
#include "cache_files.h"
#include "fixture_files.h"
#include "image_codecs.h"
#include "tool_run.h"

#include <stb_image_write.h>
#include <sys/stat.h>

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

// One row of the table. exitCode stays 1 for bad files and is 2 where the command line itself is
// wrong; warnings stays empty unless lines are expected ahead of the error.
struct PackErrorCase {
    const char* name;
    Setup setup;
    std::vector<std::string> expected; // each a part of the one error line
    int exitCode = 1;
    std::vector<std::string> warnings = {}; // each a part of one warning before it, in order
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PackErrorCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const PackErrorCase& value, std::ostream* os) {
    *os << value.name;
}

// Writes the small hand as "hand" and returns its path. With default options the mesh names
// texture.png, which the test body has already written, so a case that breaks one thing fails for
// that alone.
std::string Gltf(const ScratchFolder& folder, const GltfEdit& edit = nullptr,
                 GltfOptions options = {}) {
    return WriteGltfFixture(folder, "hand", SmallHandMesh(), options, edit);
}

// Names the texture on the command line, so a case about the mesh does not depend on the mesh
// having one of its own.
std::vector<std::string> WithTexture(const std::string& mesh, const ScratchFolder& folder) {
    return {mesh, "--texture", folder / "texture.png"};
}

// Writes the text under the given name, whose extension is part of the case, and packs it as the
// mesh.
std::vector<std::string> Text(const ScratchFolder& folder, const std::string& name,
                              const std::string& text) {
    WriteText(folder / name, text);
    return WithTexture(folder / name, folder);
}

// Blender's export of a hand with a skin and a nails material: two primitives
// of one mesh, each with its own image.
std::string SkinAndNails(const ScratchFolder& folder) {
    WritePng(folder / "skin.png", PatternImage(4, 4));
    WritePng(folder / "nails.png", PatternImage(2, 2));
    GltfOptions options;
    options.imageUri = "skin.png";
    return WriteGltfFixture(folder, "hand", SmallHandMesh(), options, [](json& g, auto&) {
        // A copy, not a reference: the push_back below may move the array's elements. It shares
        // the accessors of the first primitive, so the two differ in material alone.
        json nails = g["meshes"][0]["primitives"][0];
        nails["material"] = 1;
        g["meshes"][0]["primitives"].push_back(nails);
        g["materials"][0]["name"] = "Skin";
        // The new entry of each array is number 1, after the fixture's number 0: material 1 uses
        // texture 1, which uses image 1, nails.png.
        g["materials"].push_back(
            {{"name", "Nails"}, {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 1}}}}}});
        g["textures"].push_back({{"source", 1}});
        g["images"].push_back({{"uri", "nails.png"}});
    });
}

// The same as OBJ: faces of two materials in one file.
std::string SkinAndNailsObj(const ScratchFolder& folder) {
    WritePng(folder / "skin.png", PatternImage(4, 4));
    WritePng(folder / "nails.png", PatternImage(2, 2));
    WriteText(folder / "hand.mtl",
              "newmtl skin\nmap_Kd skin.png\nnewmtl nails\nmap_Kd nails.png\n");
    // A square cut into two triangles that share corners 1 and 3. Each usemtl holds for the faces
    // after it, so the first triangle is skin and the second nails.
    WriteText(folder / "hand.obj", "mtllib hand.mtl\nv 0 0 0\nv 0.1 0 0\nv 0.1 0.1 0\n"
                                   "v 0 0.1 0.02\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                                   "usemtl skin\nf 1/1 2/2 3/3\nusemtl nails\nf 1/1 3/3 4/4\n");
    return folder / "hand.obj";
}

class PackErrorTest : public ::testing::TestWithParam<PackErrorCase> {};

// Each case gets a folder of its own, runs the tool once and checks exit code, warnings, error
// line, standard output and the folder's listing, in that order.
TEST_P(PackErrorTest, ReportsOneLineAndWritesNothing) {
    ScratchFolder folder;
    // Has to exist before setup runs: the fixtures name it, and WithTexture passes it.
    WritePng(folder / "texture.png", PatternImage(4, 4));
    std::vector<std::string> arguments = GetParam().setup(folder);
    // Taken after setup, so the case's own files belong to the expected listing, and before the
    // run, so whatever the tool leaves behind shows up as a difference.
    std::vector<std::string> before = folder.Files();
    arguments.insert(arguments.begin(), "pack");
    // A case that brings its own "-o" keeps it. OutputNotGiven relies on this: its "-o" stays
    // last, without a value.
    if (std::find(arguments.begin(), arguments.end(), "-o") == arguments.end()) {
        arguments.insert(arguments.end(), {"-o", folder / "out.tvh"});
    }
    ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.exitCode, GetParam().exitCode);
    std::vector<std::string> lines = run.errLines();
    const std::vector<std::string>& warnings = GetParam().warnings;
    // An ASSERT, because the code below indexes the lines and takes the last one, which needs them
    // to be there.
    ASSERT_EQ(lines.size(), 1u + warnings.size()) << run.err;
    for (size_t i = 0; i < warnings.size(); ++i) {
        // rfind from position 0 can only match at the very start, so this is a test for the
        // prefix.
        EXPECT_EQ(lines[i].rfind("tvh: warning: ", 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find(warnings[i]), std::string::npos)
            << "\"" << warnings[i] << "\" not in: " << lines[i];
    }
    // Warnings come first and the error last, so with two warnings the error is the third line.
    const std::string& error = lines.back();
    EXPECT_EQ(error.rfind("tvh: ", 0), 0u) << error;
    // "tvh: warning: " also begins with "tvh: ", so the prefix check above would accept a warning
    // in place of the error.
    EXPECT_EQ(error.find("tvh: warning:"), std::string::npos) << error;
    EXPECT_LE(error.size(), 400u); // a modder reads it whole
    for (const std::string& part : GetParam().expected) {
        EXPECT_NE(error.find(part), std::string::npos) << "\"" << part << "\" not in: " << error;
    }
    // Errors and warnings belong on the error stream; standard output stays empty for whoever
    // pipes it.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(folder.Files(), before); // no output, no partial file
}

void Erase(json& value, const char* key) {
    value.erase(key);
}

// The setups run later, inside the test, each with a fresh folder. An expected text is searched
// for as a part of the line, so it can leave out the folder's path in front of the file name.
const PackErrorCase kCases[] = {
    // The mesh file itself.
    {"MissingMesh",
     [](const ScratchFolder& f) { return WithTexture(f / "absent.gltf", f); },
     {"absent.gltf: cannot open: No such file or directory"}},
    {"UnknownMeshFormat",
     [](const ScratchFolder& f) { return Text(f, "hand.3ds", "MM"); },
     {"hand.3ds: unknown mesh format \".3ds\""}},
    // Named as one of Blender's formats, whatever it holds.
    {"FbxByName",
     [](const ScratchFolder& f) { return Text(f, "hand.fbx", "not what it says"); },
     {"hand.fbx: is an FBX file, which tvh does not read: in Blender, import it (File > "
      "Import) and export the hand as glTF 2.0 (File > Export > glTF 2.0 (.glb/.gltf)) or "
      "Wavefront OBJ (File > Export > Wavefront (.obj))"}},
    // Blender cannot write FBX as text; other programs do.
    {"TextFbxNamedGltf",
     [](const ScratchFolder& f) {
         // A byte order mark, then a comment as text FBX writes it. The extension says glTF, so
         // only the content can lead to the expected message. The semicolon also ends the last hex
         // escape, since it is no hex digit.
         return Text(f, "hand.gltf", "\xEF\xBB\xBF; FBX 7.4.0 project file\n; ---\n");
     },
     {"hand.gltf: is an FBX file (text), which tvh does not read: in Blender, import it"}},
    {"MeshIsAFolder",
     [](const ScratchFolder& f) {
         // The folder carries a mesh extension, so the name alone does not give it away.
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
         // The fixture is written whole first, then loses its buffer: the JSON is still well
         // formed and names a hand.bin that is gone.
         std::string path = Gltf(f);
         std::filesystem::remove(f / "hand.bin");
         return WithTexture(path, f);
     },
     {"hand.gltf: not a valid glTF file"}},
    // What the glTF says about its own data.
    {"AccessorPastItsView",
     [](const ScratchFolder& f) {
         // 1000 positions of 12 bytes need 12000 bytes, while the mesh's seven take 84.
         return WithTexture(Gltf(f, [](json& g, auto&) { g["accessors"][0]["count"] = 1000; }), f);
     },
     {"hand.gltf: accessor 0 reads past the end of buffer view 0"}},
    {"AccessorOffsetPastItsView",
     [](const ScratchFolder& f) {
         // Seven texture coordinates take 56 bytes. From byte 52 only 4 are left, less than the 8
         // of even the first one, though the count is unchanged.
         return WithTexture(Gltf(f, [](json& g, auto&) { g["accessors"][1]["byteOffset"] = 52; }),
                            f);
     },
     {"hand.gltf: accessor 1 reads past the end of buffer view 1"}},
    {"ViewPastItsBuffer",
     [](const ScratchFolder& f) {
         // The mesh's data is 84 bytes of positions, 56 of texture coordinates and 48 of indices,
         // so a view that starts at 4000 lies wholly outside the buffer.
         return WithTexture(
             Gltf(f, [](json& g, auto&) { g["bufferViews"][1]["byteOffset"] = 4000; }), f);
     },
     {"hand.gltf: accessor 1: buffer view 1 reaches past the end of buffer 0"}},
    {"IndexBeyondTheVertices",
     [](const ScratchFolder& f) {
         FixtureMesh mesh = SmallHandMesh();
         // The seven vertices are numbered 0 to 6, which makes 7 the smallest index that is wrong.
         mesh.indices[4] = 7;
         return WithTexture(WriteGltfFixture(f, "hand", mesh), f);
     },
     {"hand.gltf: accessor 2 holds the index 7, not below its 7 vertices"}},
    {"TriangleListCut",
     [](const ScratchFolder& f) {
         // One less than the 12 indices of four triangles: the accessor still fits its view, so
         // only the rule of three is broken.
         return WithTexture(Gltf(f, [](json& g, auto&) { g["accessors"][2]["count"] = 11; }), f);
     },
     {"hand.gltf: a triangle list whose index count 11 is not a multiple of three",
      "(mesh 0, primitive 0)"}},
    {"NoTextureCoordinates",
     [](const ScratchFolder& f) {
         return WithTexture(Gltf(f,
                                 [](json& g, auto&) {
                                     // Only the primitive's reference goes; the accessor itself
                                     // stays in the file, unused.
                                     Erase(g["meshes"][0]["primitives"][0]["attributes"],
                                           "TEXCOORD_0");
                                 }),
                            f);
     },
     {"hand.gltf: a primitive has no texture coordinates (TEXCOORD_0)"}},
    {"TextureCoordinatesOfTheWrongType",
     [](const ScratchFolder& f) {
         // Seven VEC3 elements would need 84 bytes where the mesh has 56, so the type has to be
         // judged before the length for this message to come out.
         return WithTexture(Gltf(f, [](json& g, auto&) { g["accessors"][1]["type"] = "VEC3"; }), f);
     },
     {"hand.gltf: accessor 1 has the wrong element type"}},
    {"SparseAccessor",
     [](const ScratchFolder& f) {
         return WithTexture(Gltf(f,
                                 [](json& g, auto&) {
                                     // Points at buffer views that already exist, so the buffer
                                     // need not grow for a sparse part to be declared.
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
         // The node becomes its own child, the shortest cycle there is. A walk that did not
         // remember its nodes would go round without end.
         return WithTexture(Gltf(f, [](json& g, auto&) { g["nodes"][0]["children"] = {0}; }), f);
     },
     {"hand.gltf: node 0 appears twice in the scene"}},
    {"NodeThatDoesNotExist",
     [](const ScratchFolder& f) {
         // The fixture has one node, number 0, so the scene's only root is now missing.
         return WithTexture(Gltf(f, [](json& g, auto&) { g["scenes"][0]["nodes"] = {5}; }), f);
     },
     {"hand.gltf: node 5 does not exist"}},
    {"PositionNotFinite",
     [](const ScratchFolder& f) {
         return WithTexture(Gltf(f,
                                 [](json&, std::vector<uint8_t>& buffer) {
                                     // The positions open the buffer, three floats each, so byte 4
                                     // is the y of vertex 0, the vertex the message names.
                                     float nan = std::numeric_limits<float>::quiet_NaN();
                                     std::memcpy(buffer.data() + 4, &nan, 4);
                                 }),
                            f);
     },
     {"hand.gltf: a vertex position or texture coordinate is not a finite number",
      "(mesh 0, primitive 0, vertex 0)"}},
    // The texture the mesh names for itself.
    {"GltfImageMissing",
     [](const ScratchFolder& f) {
         // No --texture here or in the next two cases: a texture on the command line would take
         // the place of the image that is being tested.
         GltfOptions options;
         options.imageUri = "absent.png";
         return std::vector<std::string>{Gltf(f, nullptr, options)};
     },
     {"hand.gltf: cannot read its base-colour image \"absent.png\"; give one with --texture"}},
    {"GltfWithoutTexture",
     [](const ScratchFolder& f) {
         GltfOptions options;
         // With imageBytes empty as well, the fixture writes no material at all.
         options.imageUri = "";
         return std::vector<std::string>{Gltf(f, nullptr, options)};
     },
     {"hand.gltf: has no base-colour texture and no image at all (Blender's glTF exporter: "
      "Data > Material > Images must be Automatic or JPEG, not None); give one with --texture"}},
    {"GltfImageNotAnImage",
     [](const ScratchFolder& f) {
         // The name promises a PNG; the content has to be what decides.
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
         // Negative indices count back from the end of the list so far: with one vertex -1 is
         // vertex 1, and -2 gives 1 - 2 + 1 = 0, before the first.
         return Text(f, "hand.obj", "v 0 0 0\nvt 0 0\nf 1/1 -2/1 1/1\n");
     },
     {"hand.obj: face 1 names the vertex 0 of 1"}},
    {"ObjTexCoordBeyondTheList",
     [](const ScratchFolder& f) {
         // All three vertices exist; only the 4 after the last slash goes past the single vt line.
         return Text(f, "hand.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1 3/4\n");
     },
     {"hand.obj: face 1 names the texture coordinate 4 of 1"}},
    {"ObjFaceWithoutTexCoords",
     [](const ScratchFolder& f) {
         // Without slashes the corners are valid OBJ, but carry no texture coordinates, which a
         // hand needs.
         return Text(f, "hand.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
     },
     {"hand.obj: face 1 has no texture coordinates"}},
    {"ObjZeroIndex",
     [](const ScratchFolder& f) {
         // OBJ counts from 1, so 0 names nothing. Its message differs from the one for an index
         // out of range.
         return Text(f, "hand.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 0/1 1/1 2/1\n");
     },
     {"hand.obj: not a valid OBJ file"}},
    {"ObjWithoutMaterial",
     [](const ScratchFolder& f) {
         // The empty texture name makes the fixture leave out the material file.
         return std::vector<std::string>{WriteObjFixture(f, "hand", SmallHandMesh(), "")};
     },
     {"hand.obj: has no texture of its own (no map_Kd in its material); give one with --texture"}},
    {"ObjMaterialTextureMissing",
     [](const ScratchFolder& f) {
         // The material file is written and names absent.png, but no such image is: the search
         // gets past the library and fails at the texture.
         return std::vector<std::string>{WriteObjFixture(f, "hand", SmallHandMesh(), "absent.png")};
     },
     {"hand.obj: material \"skin\" of \"hand.mtl\" names the texture \"absent.png\", which is "
      "not there (nor beside the OBJ): copy it beside the OBJ (Blender's OBJ exporter: Path "
      "Mode Copy); give one with --texture"}},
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
         // A PNG opens with 8 bytes of signature and a 25-byte header chunk, so 60 bytes still
         // show the format and the size. The failure has to come from decoding, not from
         // recognising the file.
         png.resize(60);
         WriteBytes(f / "cut.png", png);
         return std::vector<std::string>{Gltf(f), "--texture", f / "cut.png"};
     },
     {"cut.png: cannot decode the image"}},
    {"TextureJpegCut",
     [](const ScratchFolder& f) {
         WriteJpeg(f / "full.jpg", PatternImage(64, 64));
         std::vector<uint8_t> jpeg = ReadBytes(f / "full.jpg");
         // Multiplied before it is divided: 2 / 3 on its own is 0 in integers. 900 bytes become
         // 600, so the start of the file still says JPEG and the end is lost.
         jpeg.resize(jpeg.size() * 2 / 3);
         WriteBytes(f / "cut.jpg", jpeg);
         return std::vector<std::string>{Gltf(f), "--texture", f / "cut.jpg"};
     },
     {"cut.jpg: cannot decode the image: corrupt or truncated JPEG"}},
    // The decoder would read far past its tables (found by the importer fuzzer).
    {"TextureJpegScanUsesAnUndefinedTable",
     [](const ScratchFolder& f) {
         WriteJpeg(f / "full.jpg", PatternImage(64, 64));
         std::vector<uint8_t> jpeg = ReadBytes(f / "full.jpg");
         // The marker that starts a scan. After its two bytes come two of length, one with the
         // number of components, then for each component its id and its table numbers.
         static const uint8_t kScan[] = {0xFF, 0xDA};
         auto scan = std::search(jpeg.begin(), jpeg.end(), kScan, kScan + 2);
         EXPECT_NE(scan, jpeg.end());
         // Byte 6 counted from the marker holds the tables of the first component, DC in the high
         // half and AC in the low: 0x03 is DC table 0 and AC table 3.
         scan[6] = 0x03; // the first component's AC table: 3, which no table definition fills
         WriteBytes(f / "bad.jpg", jpeg);
         return std::vector<std::string>{Gltf(f), "--texture", f / "bad.jpg"};
     },
     {"bad.jpg: cannot decode the image: corrupt or truncated JPEG (a scan uses a Huffman table "
      "it never defines)"}},
    {"TextureBmp",
     [](const ScratchFolder& f) {
         // A proper image, but in neither of the two accepted formats, so the refusal is about the
         // format and not about damage.
         Rgba image = PatternImage(4, 4);
         stbi_write_bmp((f / "texture.bmp").c_str(), 4, 4, 4, image.texels.data());
         return std::vector<std::string>{Gltf(f), "--texture", f / "texture.bmp"};
     },
     {"texture.bmp: not a PNG or JPEG image"}},
    // Hostile files: refused, never a crash or a hang.
    {"NodeChainDeeperThanTheLimit",
     [](const ScratchFolder& f) {
         return WithTexture(Gltf(f,
                                 [](json& g, auto&) {
                                     // A chain in which node i has the single child i + 1, up to
                                     // node 50000 with the mesh. Node 0 is level 1, so node 255 is
                                     // level 256 and node 256 the first one too deep. The walk has
                                     // to stop there instead of following the rest.
                                     json nodes = json::array();
                                     for (int i = 0; i < 50000; ++i) {
                                         nodes.push_back({{"children", {i + 1}}});
                                     }
                                     nodes.push_back({{"mesh", 0}});
                                     g["nodes"] = nodes;
                                 }),
                            f);
     },
     {"hand.gltf: node 256 lies deeper than 256 levels in the scene"}},
    {"ExtrasNestedTooDeep",
     [](const ScratchFolder& f) {
         std::string path = Gltf(f);
         std::vector<uint8_t> text = ReadBytes(path);
         // Replaces the file's opening brace with a brace, an "extras" member of 20000 nested
         // arrays and a comma, so the old members follow on as before. Working on the text means
         // no JSON value that deep is built here.
         std::string nested = "{\"extras\": " + std::string(20000, '[') + std::string(20000, ']') + ",";
         text.erase(text.begin());
         text.insert(text.begin(), nested.begin(), nested.end());
         WriteBytes(path, text);
         return WithTexture(path, f);
     },
     {"hand.gltf: not a valid glTF file: its JSON nests deeper than 128 levels"}},
    {"GlbExtrasNestedTooDeep",
     [](const ScratchFolder& f) {
         GltfOptions options;
         options.binary = true;
         json deep = json::array();
         // Wraps the empty array 200 times. json::array is spelled out because braces around a
         // single json value may copy it instead of nesting it.
         for (int i = 0; i < 200; ++i) {
             deep = json::array({deep});
         }
         // The JSON of a .glb lies in a chunk that records its length, so the nesting goes in
         // through the edit, before the file is put together, and not into the finished bytes.
         return WithTexture(Gltf(f, [&](json& g, auto&) { g["extras"] = deep; }, options), f);
     },
     {"hand.glb: not a valid glTF file: its JSON nests deeper than 128 levels"}},
    {"ThousandsOfPrimitivesOverTheIndexLimit",
     [](const ScratchFolder& f) {
         // One large accessor of each kind, shared by every primitive.
         FixtureMesh mesh;
         // A grid of 100 vertices a row: vertex 12345 lies at x 0.45 and, by the integer division,
         // y 1.23.
         for (uint32_t i = 0; i < 50000; ++i) {
             mesh.positions.push_back({0.01f * (i % 100), 0.01f * (i / 100), 0.0f});
             mesh.uvs.push_back({0.5f, 0.5f});
         }
         for (uint32_t i = 0; i < 600000; ++i) {
             // Spreads the triangles over all the vertices. The product passes 32 bits from i =
             // 542363 on; unsigned arithmetic wraps there by definition, and the remainder keeps
             // every index below 50000.
             mesh.indices.push_back((i * 7919u) % 50000u);
         }
         return WithTexture(WriteGltfFixture(f, "hand", mesh, {},
                                             [](json& g, auto&) {
                                                 json primitive = g["meshes"][0]["primitives"][0];
                                                 // With the first one this makes 2000 primitives of
                                                 // 600000 indices each: 1,200,000,000 indices or
                                                 // 400,000,000 triangles, from a file that stores the
                                                 // data once.
                                                 for (int i = 1; i < 2000; ++i) {
                                                     g["meshes"][0]["primitives"].push_back(primitive);
                                                 }
                                                 // Past the limit nothing is read: not even
                                                 // this broken accessor of the last one.
                                                 json broken = g["accessors"][0];
                                                 broken["count"] = 1000000000;
                                                 g["accessors"].push_back(broken);
                                                 // The fixture's accessors are 0 to 2, so the one
                                                 // just added is 3, and 1999 is the last of the 2000
                                                 // primitives. If it were read, the message would be
                                                 // about this accessor and not about the triangles.
                                                 g["meshes"][0]["primitives"][1999]["attributes"]
                                                  ["POSITION"] = 3;
                                             }),
                            f);
     },
     {"hand.gltf: 400,000,000 triangles (index count 1200000000 is over the limit of 1000000); "
      "the limit is 333,333 triangles"}},
    // Millions of triangles, grouped by thousands from the right.
    {"MillionsOfTriangles",
     [](const ScratchFolder& f) {
         // 3703680 / 3 = 1,234,560, a number with two separators. The mesh holds only 12 indices,
         // so the limit has to be checked before the accessor's length. The limit in triangles is
         // 1000000 / 3, rounded down.
         return WithTexture(Gltf(f, [](json& g, auto&) { g["accessors"][2]["count"] = 3703680; }),
                            f);
     },
     {"hand.gltf: 1,234,560 triangles (index count 3703680 is over the limit of 1000000); "
      "the limit is 333,333 triangles"}},
    {"PrimitivesEachWithAWholeBufferOfVertices",
     [](const ScratchFolder& f) {
         FixtureMesh mesh;
         mesh.positions.resize(100000, {0.01f, 0.02f, 0.03f});
         mesh.uvs.resize(100000, {0.5f, 0.5f});
         // One triangle per primitive keeps the index count tiny, so it is the limit on vertices
         // that is reached.
         mesh.indices = {0, 1, 2};
         return WithTexture(WriteGltfFixture(f, "hand", mesh, {},
                                             [](json& g, auto&) {
                                                 json& primitives = g["meshes"][0]["primitives"];
                                                 // Twelve primitives with 100000 vertices each. Ten
                                                 // make exactly 1000000, which is not over the limit;
                                                 // the eleventh makes the 1100000 of the message, so
                                                 // the count stops there and does not go on to
                                                 // 1200000.
                                                 for (int i = 0; i < 11; ++i) {
                                                     g["accessors"].push_back(g["accessors"][0]);
                                                     g["accessors"].push_back(g["accessors"][1]);
                                                     json primitive = primitives[0];
                                                     // Each round adds two accessors after the fixture's
                                                     // three: 3 and 4 in the first, 23 and 24 in the
                                                     // last. They describe the same bytes, but each
                                                     // counts as vertices of its own.
                                                     primitive["attributes"]["POSITION"] = 3 + 2 * i;
                                                     primitive["attributes"]["TEXCOORD_0"] = 4 + 2 * i;
                                                     primitives.push_back(primitive);
                                                 }
                                             }),
                            f);
     },
     {"hand.gltf: its POSITION accessors hold 1100000 vertices, over the 1000000 that tvh reads"}},
    {"ObjFaceOfMoreThan255Corners",
     [](const ScratchFolder& f) {
         std::string text = "vt 0 0\n";
         std::string face = "f";
         for (int i = 0; i < 300; ++i) {
             // Spreads the 300 corners evenly round a circle, so the polygon is a plain convex one
             // and only its number of corners is wrong.
             double angle = 6.283185307179586 * i / 300;
             text += "v " + std::to_string(std::cos(angle)) + " " + std::to_string(std::sin(angle)) +
                     " 0\n";
             // OBJ counts from 1, so corner i names vertex i + 1; all of them share the one
             // texture coordinate.
             face += " " + std::to_string(i + 1) + "/1";
         }
         // The large face stands between two ordinary triangles, so the message has to pick out
         // the second of three faces.
         return Text(f, "hand.obj", text + "f 1/1 2/1 3/1\n" + face + "\nf 1/1 2/1 3/1\n");
     },
     {"hand.obj: face 2 has 300 corners, more than the 255 tvh reads"}},
    // The OBJ library would wrap these to -1, the last vertex.
    {"ObjIndexTooLarge",
     [](const ScratchFolder& f) {
         // Twenty nines are more than even 64 bits hold, so the number can only be quoted as text,
         // as the message does.
         return Text(f, "hand.obj",
                     "v 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nf 99999999999999999999/1 2/1 3/1\n");
     },
     {"hand.obj: face 1 has the index \"99999999999999999999\", too large for any OBJ file"}},
    // The OBJ library would read it as 0.
    {"ObjCoordinateNotANumber",
     [](const ScratchFolder& f) {
         // The third line of the file, counted from 1. The faces are in order, so nothing else
         // would stop a hand with a wrong vertex.
         return Text(f, "hand.obj", "v 0 0 0\nv 1 0 0\nv 1 nan 0\nvt 0 0\nf 1/1 2/1 3/1\n");
     },
     {"hand.obj: line 3 has \"nan\", which is not a finite number"}},
    {"ObjDegenerateFaceWarnsInOneLine",
     [](const ScratchFolder& f) {
         // A face of two corners spans no area. It is dropped with a warning, and since it was the
         // only one, the error about a mesh without triangles follows.
         return Text(f, "hand.obj", "v 0 0 0\nv 1 0 0\nvt 0 0\nf 1/1 2/1\n");
     },
     {"hand.obj: has no triangles"},
     1,
     {"hand.obj: Degenerated face found"}},
    {"ObjPolygonCrossingItself",
     [](const ScratchFolder& f) {
         // Face 1 is a proper triangle. In face 2 the side from (0, 0) to (1, 1) and the side from
         // (1, 0) to (0, 1) meet at (0.5, 0.5), so it has no clear inside to cut into triangles.
         return Text(f, "hand.obj",
                     "v 0 0 0\nv 1 1 0\nv 1 0 0\nv 0 1 0\nv 0.5 2 0\nvt 0 0\n"
                     "f 1/1 2/1 3/1\nf 1/1 2/1 3/1 4/1 5/1\n");
     },
     {"hand.obj: face 2 is a polygon that crosses itself"}},
    // What would come out silently wrong.
    {"TwoMaterialsWithTwoTextures",
     [](const ScratchFolder& f) { return std::vector<std::string>{SkinAndNails(f)}; },
     {"hand.gltf: its primitives have different base-colour textures: material 0 \"Skin\" with "
      "\"skin.png\" (node 0), material 1 \"Nails\" with \"nails.png\" (node 0); choose one with "
      "--material NAME"}},
    {"UntexturedBesideTextured",
     [](const ScratchFolder& f) {
         return std::vector<std::string>{Gltf(f, [](json& g, auto&) {
             // The same triangles again without a material. Packing both with texture.png would
             // give the bare part a picture it does not have in the model, so the tool has to
             // stop.
             json bare = g["meshes"][0]["primitives"][0];
             bare.erase("material");
             g["meshes"][0]["primitives"].push_back(bare);
         })};
     },
     {"hand.gltf: its primitives have different base-colour textures: material 0 with "
      "\"texture.png\" (node 0), no material with no texture (node 0)"}},
    {"MaterialNotInTheFile",
     [](const ScratchFolder& f) {
         // "Nail" is the beginning of "Nails": the name has to match whole, and the message lists
         // the names to choose from.
         return std::vector<std::string>{SkinAndNails(f), "--material", "Nail"};
     },
     {"hand.gltf: has no material \"Nail\" (it has material 0 \"Skin\", material 1 \"Nails\")"}},
    {"ObjFacesWithTwoTextures",
     [](const ScratchFolder& f) { return std::vector<std::string>{SkinAndNailsObj(f)}; },
     {"hand.obj: its faces have different textures: material \"skin\" with \"skin.png\", "
      "material \"nails\" with \"nails.png\"; choose one with --material NAME"}},
    {"UnknownRequiredExtension",
     [](const ScratchFolder& f) {
         return WithTexture(Gltf(f,
                                 [](json& g, auto&) {
                                     // glTF wants a required extension listed as used too, so both
                                     // are set and the file is wrong in no other way.
                                     g["extensionsUsed"] = {"EXT_future_thing"};
                                     g["extensionsRequired"] = {"EXT_future_thing"};
                                 }),
                            f);
     },
     {"hand.gltf: requires the extension EXT_future_thing, which tvh does not implement"}},
    {"DracoCompressed",
     [](const ScratchFolder& f) {
         return WithTexture(
             Gltf(f,
                  [](json& g, auto&) {
                      // Only the declaration is added and the geometry stays plain, so the refusal
                      // has to come from the list of required extensions. The second expected text
                      // is the way out for the user.
                      g["extensionsUsed"] = {"KHR_draco_mesh_compression"};
                      g["extensionsRequired"] = {"KHR_draco_mesh_compression"};
                  }),
             f);
     },
     {"hand.gltf: its geometry is compressed with KHR_draco_mesh_compression",
      "Data > Compression off"}},
    {"MeshoptCompressed",
     [](const ScratchFolder& f) {
         return WithTexture(Gltf(f,
                                 [](json& g, auto&) {
                                     // As with Draco, the name alone is declared, but the advice
                                     // is about another tool's options.
                                     g["extensionsUsed"] = {"EXT_meshopt_compression"};
                                     g["extensionsRequired"] = {"EXT_meshopt_compression"};
                                 }),
                            f);
     },
     {"hand.gltf: its geometry is compressed with EXT_meshopt_compression",
      "gltfpack: leave out -c and -cc"}},
    {"MtlTurbulence",
     [](const ScratchFolder& f) {
         // The fixture copies its texture argument into the map_Kd line, so options can be put in
         // front of the file name. texture.png exists, which leaves -t as the only obstacle.
         std::string obj = WriteObjFixture(f, "hand", SmallHandMesh(), "-t 0.5 0.5 0 texture.png");
         return std::vector<std::string>{obj};
     },
     {"hand.obj: the map_Kd of material \"skin\" has a -t option, which tvh cannot apply"}},
    {"RotationOfZeroLength",
     [](const ScratchFolder& f) {
         GltfOptions options;
         // A quaternion of length 0 cannot be scaled to length 1, so it describes no rotation.
         options.node = {{"rotation", {0.0, 0.0, 0.0, 0.0}}};
         return WithTexture(Gltf(f, nullptr, options), f);
     },
     {"hand.gltf: node 0 has a rotation of zero length"}},
    // Messages that name what a modder can find.
    {"ObjMaterialLibraryMissing",
     [](const ScratchFolder& f) {
         std::string path = WriteObjFixture(f, "hand", SmallHandMesh(), "texture.png");
         // The OBJ still has its mtllib and usemtl lines. The library's absence and the unknown
         // material each give a warning, in that order, before the one error.
         std::filesystem::remove(f / "hand.mtl");
         return std::vector<std::string>{path};
     },
     {"hand.obj: cannot open its material library \"hand.mtl\"; give one with --texture"},
     1,
     {"hand.obj: cannot open its material library \"hand.mtl\"",
      "hand.obj: material [ 'skin' ] not found in .mtl"}},
    {"BufferLengthWrongWithAHugeDataUri",
     [](const ScratchFolder& f) {
         return WithTexture(Gltf(f,
                                 [](json& g, std::vector<uint8_t>& buffer) {
                                     // The buffer grows by as much as the data URI holds: 4000000
                                     // base64 characters stand for 3000000 bytes. The declared
                                     // length of 12 then contradicts it, and the test's bound of
                                     // 400 characters makes sure the message does not quote the
                                     // URI.
                                     std::vector<uint8_t> big(3000000, 7);
                                     buffer.insert(buffer.end(), big.begin(), big.end());
                                     g["buffers"][0]["uri"] =
                                         "data:application/octet-stream;base64," +
                                         std::string(4000000, 'A');
                                     g["buffers"][0]["byteLength"] = 12;
                                 }),
                            f);
     },
     {"hand.gltf: not a valid glTF file"}},
    {"GlbEmbeddedImageBroken",
     [](const ScratchFolder& f) {
         GltfOptions options;
         options.binary = true;
         options.imageBytes = EncodePngBytes(PatternImage(16, 16));
         // Cut before the .glb is put together, so the container itself is in order and only the
         // image within it is broken. An embedded image has no file name, so the message gives its
         // number and the .glb.
         options.imageBytes.resize(70);
         return std::vector<std::string>{Gltf(f, nullptr, options)};
     },
     {"tvh: embedded image 0 of ", "hand.glb: cannot decode the image: corrupt or truncated PNG"}},
    {"TextureOverTheLimitNamesTheOption",
     [](const ScratchFolder& f) {
         // Four texels over the limit in width and only 2 rows high, so the width alone is too
         // large and the file stays small.
         WritePng(f / "big.png", PatternImage(4100, 2));
         return std::vector<std::string>{Gltf(f), "--texture", f / "big.png"};
     },
     {"big.png: texture width 4100 is over the limit of 4096 (--max-texture 4096 scales it down)"}},
    // A file the model names that is a pipe would block the read for ever.
    {"BufferIsAPipe",
     [](const ScratchFolder& f) {
         std::string mesh = Gltf(f);
         std::filesystem::remove(f / "hand.bin");
         // mkfifo needs the name to be free, which is why the real buffer is removed first. Mode
         // 0600 lets the owner read it, so the refusal is about the kind of file and not about
         // permission.
         EXPECT_EQ(mkfifo((f / "hand.bin").c_str(), 0600), 0);
         return WithTexture(mesh, f);
     },
     {"hand.bin: is not a regular file"}},
    // The output.
    {"OutputIsTheMesh",
     [](const ScratchFolder& f) {
         std::string mesh = Gltf(f);
         // Output and mesh are the same path, letter for letter, the simplest form of the mistake.
         return std::vector<std::string>{mesh, "--texture", f / "texture.png", "-o", mesh};
     },
     {"hand.gltf: is an input of this pack; write the hand file elsewhere"}},
    {"OutputIsTheTexture",
     [](const ScratchFolder& f) {
         // The same file in another spelling: comparing the two paths as text would not notice it.
         return std::vector<std::string>{Gltf(f), "--texture", f / "texture.png", "-o",
                                         f / "./texture.png"};
     },
     {"texture.png: is an input of this pack"}},
    // Files the model names are inputs too: a pack must not replace them.
    {"OutputIsTheGltfsBuffer",
     [](const ScratchFolder& f) {
         // hand.bin is not on the command line; only the JSON names it, so the inputs have to be
         // collected while the model is read. The path is again spelled differently.
         return std::vector<std::string>{Gltf(f), "-o", f / ".//hand.bin"};
     },
     {"hand.bin: is an input of this pack"}},
    {"OutputIsTheObjsTexture",
     [](const ScratchFolder& f) {
         // Two steps away from the command line: the OBJ names hand.mtl, and that names the
         // texture.
         return std::vector<std::string>{WriteObjFixture(f, "hand", SmallHandMesh(), "texture.png"),
                                         "-o", f / "texture.png"};
     },
     {"texture.png: is an input of this pack"}},
    {"OutputIsTheObjsMaterialLibrary",
     [](const ScratchFolder& f) {
         // The material file holds no picture or geometry of its own, but losing it would cost the
         // OBJ its texture.
         return std::vector<std::string>{WriteObjFixture(f, "hand", SmallHandMesh(), "texture.png"),
                                         "-o", f / "hand.mtl"};
     },
     {"hand.mtl: is an input of this pack"}},
    {"OutputFolderMissing",
     [](const ScratchFolder& f) {
         // The tool does not create the missing folder: the message says so, and the listing has
         // to stay the same.
         return std::vector<std::string>{Gltf(f), "-o", f / "nowhere/out.tvh"};
     },
     {"nowhere/out.tvh: cannot create: No such file or directory"}},
    {"OutputIsAFolder",
     [](const ScratchFolder& f) {
         // The target exists but is a folder, which a file cannot take the place of. The listing
         // check also catches a partial file left beside it.
         std::filesystem::create_directory(f / "taken.tvh");
         return std::vector<std::string>{Gltf(f), "-o", f / "taken.tvh"};
     },
     {"taken.tvh: cannot replace"}},
    // The command line.
    {"AxesRepeated",
     [](const ScratchFolder& f) {
         // Three names, as needed, but x twice and no z. From here on the mistake is in an
         // option's value, so the exit code is 2.
         return std::vector<std::string>{Gltf(f), "--axes", "x,x,y"};
     },
     {"--axes \"x,x,y\": name x, y and z once each"},
     2},
    {"AxesTooFew",
     [](const ScratchFolder& f) {
         // Only two axes, which leaves the third undecided.
         return std::vector<std::string>{Gltf(f), "--axes", "x,-z"};
     },
     {"--axes \"x,-z\""},
     2},
    {"ScaleZero",
     [](const ScratchFolder& f) {
         // Scaling by zero would put all vertices in one point.
         return std::vector<std::string>{Gltf(f), "--scale", "0"};
     },
     {"--scale", "must be a positive number"},
     2},
    {"ScaleNegative",
     [](const ScratchFolder& f) {
         // The value begins with a dash like an option, but has to be read as the number that
         // belongs to --scale.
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
         // "-o" is the last argument and has no path after it; the test body sees it and adds
         // none.
         return std::vector<std::string>{Gltf(f), "-o"};
     },
     {"-o"},
     2},
    {"MaxTextureOverTheLimit",
     [](const ScratchFolder& f) {
         // Twice the 4096 that a texture may measure, so the option cannot be used to raise the
         // limit.
         return std::vector<std::string>{Gltf(f), "--max-texture", "8192"};
     },
     {"--max-texture"},
     2},
};

// The case names become parts of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(BadInput, PackErrorTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PackErrorKeepsTarget, AFailedPackLeavesTheOldFileAsItWas) {
    ScratchFolder folder;
    // Stands for the hand of an earlier pack, at the very path the failing one is told to write.
    WriteText(folder / "hand.tvh", "the old hand");
    // Not an image in spite of its name, so the pack fails after the mesh has been named
    // correctly.
    WriteText(folder / "notes.png", "hello");
    std::string mesh = WriteGltfFixture(folder, "hand", SmallHandMesh());
    ToolRun run =
        RunTool({"pack", mesh, "--texture", folder / "notes.png", "-o", folder / "hand.tvh"});
    EXPECT_EQ(run.exitCode, 1);
    // Reads the content back, because a file that was emptied or rewritten would still have the
    // same name.
    std::vector<uint8_t> kept = ReadBytes(folder / "hand.tvh");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "the old hand");
}

// Images and buffers are the model's to name, but one read from outside its
// folder is said.
TEST(PackCompanions, SaysWhenTheModelReadsOutsideItsFolder) {
    ScratchFolder folder;
    WritePng(folder / "texture.png", PatternImage(4, 4));
    // Has to exist before the fixture writes model/hand.gltf and its buffer into it. The texture
    // stays one level up, outside the model's folder.
    std::filesystem::create_directory(folder / "model");
    GltfOptions options;
    options.imageUri = "../texture.png";
    // A URI counts from the folder of the glTF, so the buffer beside it is plain "hand.bin",
    // without "model/" in front.
    std::string mesh = WriteGltfFixture(folder, "model/hand", SmallHandMesh(), options,
                                        [](json& g, auto&) { g["buffers"][0]["uri"] = "hand.bin"; });
    ToolRun run = RunTool({"pack", mesh, "-o", folder / "hand.tvh"});
    // Reading from outside is only a warning: the pack still succeeds.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("tvh: warning: " + mesh + ": reads \"" + folder.path() +
                           "/model/../texture.png\", which lies outside the model's folder"),
              std::string::npos)
        << run.err;
    // The counterpart: the buffer lies beside the glTF, so it must not be mentioned.
    EXPECT_EQ(run.err.find("hand.bin"), std::string::npos) << run.err;
}

} // namespace
