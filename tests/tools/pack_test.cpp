// tvh pack: what lands in the hand file.
#include "cache_files.h"
#include "fixture_files.h"
#include "image_codecs.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Base fixture for the tests below. GoogleTest builds a new object for each test, so a test starts
// with its own folder and texture. A test writes an input into the folder, passes its path and
// options to Pack, and compares the returned mesh with the fixture data.
class PackTest : public ::testing::Test {
  protected:
    // Runs before the test body, because the OBJ fixtures and the --texture option refer to
    // texture.png by name.
    void SetUp() override { WritePng(folder / "texture.png", texture); }

    // Packs and loads the result with the DLL's reader.
    HandMesh Pack(std::vector<std::string> arguments) {
        // The caller's arguments end up between the subcommand and the output: {source,
        // "--mirror"} runs as pack source --mirror -o hand.tvh. Repeated calls in one test write
        // to the same path, so an earlier result must be kept through the returned mesh, not
        // through the file.
        arguments.insert(arguments.begin(), "pack");
        arguments.insert(arguments.end(), {"-o", folder / "hand.tvh"});
        ToolRun run = RunTool(arguments);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile
        // in a function that returns a mesh. After a failure the test goes on with whatever mesh
        // holds, so callers check sizes before they index.
        EXPECT_EQ(run.exitCode, 0) << run.err;
        HandMesh mesh;
        EXPECT_TRUE(LoadCache(folder / "hand.tvh", mesh));
        return mesh;
    }

    ScratchFolder folder;
    Rgba texture = PatternImage(4, 3);
};

// Compares position and texture coordinate pairwise, in order. The ASSERT keeps the loop from
// reading past the shorter list, but it leaves just this helper; the calling test carries on.
void ExpectVertices(const std::vector<VertexPT>& actual, const std::vector<VertexPT>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_TRUE(SameVertex(actual[i], expected[i])) << "vertex " << i;
    }
}

TEST_F(PackTest, KeepsOneVertexPerPositionAndTexCoordInOrderOfFirstUse) {
    // Vertices and indices are checked together, since the indices are meaningful only for this
    // exact vertex order.
    HandMesh mesh = Pack({WriteGltfFixture(folder, "hand", SmallHandMesh())});
    ExpectVertices(mesh.vertices, SmallHandVertices());
    EXPECT_EQ(mesh.indices, SmallHandIndices());
}

TEST_F(PackTest, ObjGivesTheSameGeometryAsGltf) {
    // Expects the very lists of the glTF test above, so a difference between the two readers in
    // vertex order, merging or v direction shows up here.
    HandMesh mesh = Pack({WriteObjFixture(folder, "hand", SmallHandMesh(), "texture.png")});
    ExpectVertices(mesh.vertices, SmallHandVertices());
    EXPECT_EQ(mesh.indices, SmallHandIndices());
}

TEST_F(PackTest, ObjPolygonsBecomeFansOfTriangles) {
    // OBJ counts from 1, so the quad is vertices 0 to 3 and its fan is (0, 1, 2), (0, 2, 3). The
    // second face starts with the pairs 4/4 and 3/3, already stored as 3 and 2; only 5/5 is new
    // and becomes 4. That makes five vertices and the triangle (3, 2, 4).
    WriteText(folder / "quad.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0.5 2 0\n"
                                   "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvt 0.5 1\n"
                                   "f 1/1 2/2 3/3 4/4\nf 4/4 3/3 5/5\n");
    // The OBJ text names no material, so the texture has to come from the option.
    HandMesh mesh = Pack({folder / "quad.obj", "--texture", folder / "texture.png"});
    EXPECT_EQ(mesh.vertices.size(), 5u);
    EXPECT_EQ(mesh.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 3, 2, 4}));
}

TEST_F(PackTest, TakesTheGltfsOwnTextureAsItIs) {
    HandMesh mesh = Pack({WriteGltfFixture(folder, "hand", SmallHandMesh())});
    EXPECT_EQ(mesh.width, texture.width);
    EXPECT_EQ(mesh.height, texture.height);
    // PNG is lossless, so the texels can be compared for equality.
    EXPECT_EQ(mesh.pixels, texture.texels);
}

TEST_F(PackTest, TakesTheTextureOfAGlbsBufferAndOfADataUri) {
    // With binary set, the image bytes travel in the GLB's buffer; further down the same bytes
    // without binary go into a data URI. The pixels must come out equal either way.
    GltfOptions binary;
    binary.binary = true;
    binary.imageBytes = EncodePngBytes(texture);
    EXPECT_EQ(Pack({WriteGltfFixture(folder, "binary", SmallHandMesh(), binary)}).pixels,
              texture.texels);
    GltfOptions dataUri;
    dataUri.imageBytes = EncodePngBytes(texture);
    EXPECT_EQ(Pack({WriteGltfFixture(folder, "embedded", SmallHandMesh(), dataUri)}).pixels,
              texture.texels);
}

TEST_F(PackTest, TextureOptionReplacesTheMeshsOwnAndMayBeJpeg) {
    // 8 x 8 differs from the 4 x 3 fixture texture, so the size checks alone tell which image was
    // packed. One flat colour keeps the JPEG loss small.
    Rgba plain{8, 8, std::vector<uint8_t>(8 * 8 * 4, 0)};
    for (size_t i = 0; i < plain.texels.size(); i += 4) {
        plain.texels[i] = 200; // red
        plain.texels[i + 3] = 255;
    }
    WriteJpeg(folder / "plain.jpg", plain);
    HandMesh mesh = Pack(
        {WriteGltfFixture(folder, "hand", SmallHandMesh()), "--texture", folder / "plain.jpg"});
    ASSERT_EQ(mesh.width, 8u);
    ASSERT_EQ(mesh.height, 8u);
    for (size_t i = 0; i < mesh.pixels.size(); i += 4) {
        // JPEG is lossy, hence the tolerance of 8 on the colours. It has no alpha channel, so the
        // reader has to fill in 255 exactly.
        EXPECT_NEAR(mesh.pixels[i], 200, 8);
        EXPECT_NEAR(mesh.pixels[i + 1], 0, 8);
        EXPECT_EQ(mesh.pixels[i + 3], 255);
    }
}

// The hand file's v = 0 is the texture's first row; OBJ counts v from the last.
// The texture is stored as it is, pixel for pixel; v is turned (1 - v) where the
// source counts from the last row.
struct OriginCase {
    const char* name;
    const char* format;
    const char* uvOrigin; // "" for the format's own
    bool againstTheFormat; // v counted from the other row than the format's own
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages,
// so it must stay in the namespace of the struct. The other PrintTo overloads serve the same end.
void PrintTo(const OriginCase& value, std::ostream* os) {
    *os << value.name;
}

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one PackTest already has.
class PackOriginTest : public PackTest, public ::testing::WithParamInterface<OriginCase> {};

TEST_P(PackOriginTest, StoresTheTextureAsItIsAndTurnsV) {
    // Both fixtures hold SmallHandMesh in their own format's convention.
    std::string mesh = std::string(GetParam().format) == "obj"
                           ? WriteObjFixture(folder, "hand", SmallHandMesh(), "texture.png")
                           : WriteGltfFixture(folder, "hand", SmallHandMesh());
    std::vector<std::string> arguments = {mesh};
    // An empty string leaves the option out, which tests the format's default. The first character
    // is read directly, so uvOrigin must not be null.
    if (*GetParam().uvOrigin != 0) {
        arguments.insert(arguments.end(), {"--uv-origin", GetParam().uvOrigin});
    }
    HandMesh packed = Pack(arguments);
    EXPECT_EQ(packed.width, texture.width);
    EXPECT_EQ(packed.height, texture.height);
    EXPECT_EQ(packed.pixels, texture.texels);
    std::vector<VertexPT> expected = SmallHandVertices();
    if (GetParam().againstTheFormat) {
        for (VertexPT& vertex : expected) {
            // A v of 0.25 is expected as 0.75. The subtraction runs in double and is rounded to
            // float at the end. Position, u and vertex order stay as they were.
            vertex.uv[1] = static_cast<float>(1.0 - static_cast<double>(vertex.uv[1]));
        }
    }
    ExpectVertices(packed.vertices, expected);
}

// Naming a format's own origin, top for glTF and bottom for OBJ, must give the same result as no
// option. The opposite origin turns v.
INSTANTIATE_TEST_SUITE_P(Origins, PackOriginTest,
                         ::testing::Values(OriginCase{"Gltf", "gltf", "", false},
                                           OriginCase{"GltfTop", "gltf", "top", false},
                                           OriginCase{"GltfBottom", "gltf", "bottom", true},
                                           OriginCase{"Obj", "obj", "", false},
                                           OriginCase{"ObjBottom", "obj", "bottom", false},
                                           OriginCase{"ObjTop", "obj", "top", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Index sizes and primitive modes.
struct IndexCase {
    const char* name;
    // The glTF code for the type of the index accessor: 5121 is unsigned byte, 5123 unsigned
    // short, 5125 unsigned int. The case without indices passes 0.
    int componentType;
    // The glTF primitive mode: 4 is a triangle list, 5 a strip, 6 a fan.
    int mode;
    std::vector<uint32_t> order;             // the primitive's indices
    // Three entries per triangle, in winding order.
    std::vector<uint32_t> expectedTriangles; // as indices into SmallHandMesh
};

void PrintTo(const IndexCase& value, std::ostream* os) {
    *os << value.name;
}

class PackIndexTest : public PackTest, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(PackIndexTest, TriangulatesEveryIndexSizeAndMode) {
    FixtureMesh source = SmallHandMesh();
    source.indices = GetParam().order;
    // Without indices each three vertices in a row form a triangle, so both arrays are cut to the
    // same six entries.
    if (source.indices.empty()) {
        source.positions.resize(6); // two triangles of the vertices as they come
        source.uvs.resize(6);
    }
    GltfOptions options;
    options.indexComponentType = GetParam().componentType;
    options.mode = GetParam().mode;
    HandMesh mesh = Pack({WriteGltfFixture(folder, "hand", source, options)});
    // Packing renumbers vertices by first use, so the indices cannot be compared with the source.
    // Resolved corners can.
    std::vector<Triangle> triangles = TrianglesOf(mesh);
    const std::vector<uint32_t>& expected = GetParam().expectedTriangles;
    ASSERT_EQ(triangles.size() * 3, expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // Entry 4 of the expected list, for instance, is corner 1 of triangle 1. The size check
        // above keeps this in range.
        const VertexPT& vertex = triangles[i / 3][i % 3];
        EXPECT_EQ(vertex.position[0], source.positions[expected[i]][0]) << i;
        EXPECT_EQ(vertex.position[1], source.positions[expected[i]][1]) << i;
        EXPECT_EQ(vertex.uv[0], source.uvs[expected[i]][0]) << i;
        EXPECT_EQ(vertex.uv[1], source.uvs[expected[i]][1]) << i;
    }
}

// The strip 0 1 2 3 6 gives (0, 1, 2), (2, 1, 3), (2, 3, 6): the second triangle has two corners
// swapped to keep the winding. The fan 6 0 1 2 repeats its first index: (6, 0, 1), (6, 1, 2).
INSTANTIATE_TEST_SUITE_P(
    Primitives, PackIndexTest,
    ::testing::Values(IndexCase{"Bytes", 5121, 4, {0, 1, 2, 0, 2, 3}, {0, 1, 2, 0, 2, 3}},
                      IndexCase{"Shorts", 5123, 4, {0, 1, 2, 0, 2, 3}, {0, 1, 2, 0, 2, 3}},
                      IndexCase{"Ints", 5125, 4, {0, 1, 2, 0, 2, 3}, {0, 1, 2, 0, 2, 3}},
                      IndexCase{"NotIndexed", 0, 4, {}, {0, 1, 2, 3, 4, 5}},
                      IndexCase{"Strip", 5125, 5, {0, 1, 2, 3, 6}, {0, 1, 2, 2, 1, 3, 2, 3, 6}},
                      IndexCase{"Fan", 5125, 6, {6, 0, 1, 2}, {6, 0, 1, 6, 1, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// Axes, scale and mirror: where each corner goes and whether the winding turns.
struct ReshapeCase {
    const char* name;
    std::vector<std::string> arguments;
    // For "x,z,-y" axis is {0, 2, 1} and factor {1, 1, -1}, so the point (1, 2, 3) moves to (1, 3,
    // -2).
    std::array<int, 3> axis;     // output i takes input axis[i]
    std::array<float, 3> factor; // then times factor[i]
    // True when the mapping mirrors space. The corner order must then turn, or the faces would
    // point inward.
    bool reversed;
};

void PrintTo(const ReshapeCase& value, std::ostream* os) {
    *os << value.name;
}

class PackReshapeTest : public PackTest, public ::testing::WithParamInterface<ReshapeCase> {};

TEST_P(PackReshapeTest, MovesEveryCornerAndKeepsTheFacesOutward) {
    std::string source = WriteGltfFixture(folder, "hand", SmallHandMesh());
    // The baseline is the same source packed without options, so the test checks what the options
    // change and not the reading of the glTF.
    std::vector<Triangle> before = TrianglesOf(Pack({source}));
    std::vector<std::string> arguments = {source};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    HandMesh reshaped = Pack(arguments);
    std::vector<Triangle> after = TrianglesOf(reshaped);
    ASSERT_EQ(after.size(), before.size());
    // Moving the corners must neither split nor merge vertices.
    EXPECT_EQ(reshaped.vertices.size(), SmallHandVertices().size());
    for (size_t t = 0; t < before.size(); ++t) {
        for (int k = 0; k < 3; ++k) {
            // Corner 0 stays first; for k = 1 this gives 2, and for k = 2 it gives 1.
            int from = GetParam().reversed && k > 0 ? 3 - k : k; // (a, b, c) becomes (a, c, b)
            const VertexPT& original = before[t][from];
            const VertexPT& moved = after[t][k];
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(moved.position[i],
                          original.position[GetParam().axis[i]] * GetParam().factor[i])
                    << "triangle " << t << " corner " << k << " axis " << i;
            }
            EXPECT_EQ(moved.uv[0], original.uv[0]);
            EXPECT_EQ(moved.uv[1], original.uv[1]);
        }
    }
}

// The winding turns when axis swaps and negations add up to an odd number: one for Mirror and
// SwappedAxes, three for AllNegated. ZUpToYUp has a swap and a negation, which cancel.
// SwappedAndMirrored shows that the mirror negates z after the axes are rearranged, as its factor
// falls on the output z.
INSTANTIATE_TEST_SUITE_P(
    Options, PackReshapeTest,
    ::testing::Values(
        ReshapeCase{"None", {}, {0, 1, 2}, {1, 1, 1}, false},
        ReshapeCase{"Mirror", {"--mirror"}, {0, 1, 2}, {1, 1, -1}, true},
        ReshapeCase{"ZUpToYUp", {"--axes", "x,z,-y"}, {0, 2, 1}, {1, 1, -1}, false},
        ReshapeCase{"YUpToZUp", {"--axes", "x,-z,y"}, {0, 2, 1}, {1, -1, 1}, false},
        ReshapeCase{"SwappedAxes", {"--axes", "x,z,y"}, {0, 2, 1}, {1, 1, 1}, true},
        ReshapeCase{
            "SwappedAndMirrored", {"--axes", "x,z,y", "--mirror"}, {0, 2, 1}, {1, 1, -1}, false},
        ReshapeCase{"Scale", {"--scale", "2.5"}, {0, 1, 2}, {2.5f, 2.5f, 2.5f}, false},
        ReshapeCase{"AllNegated", {"--axes", "-x,-y,-z"}, {0, 1, 2}, {-1, -1, -1}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Node transforms of the scene are applied (in double precision).
struct NodeCase {
    const char* name;
    nlohmann::json node;
    // Applied before the translation, per axis.
    std::array<double, 3> scale;
    std::array<double, 3> translation;
    bool reversed;
};

void PrintTo(const NodeCase& value, std::ostream* os) {
    *os << value.name;
}

class PackNodeTest : public PackTest, public ::testing::WithParamInterface<NodeCase> {};

TEST_P(PackNodeTest, PlacesTheMeshWhereTheSceneDoes) {
    std::vector<Triangle> before =
        TrianglesOf(Pack({WriteGltfFixture(folder, "plain", SmallHandMesh())}));
    GltfOptions options;
    options.node = GetParam().node;
    std::vector<Triangle> after =
        TrianglesOf(Pack({WriteGltfFixture(folder, "placed", SmallHandMesh(), options)}));
    ASSERT_EQ(after.size(), before.size());
    for (size_t t = 0; t < before.size(); ++t) {
        for (int k = 0; k < 3; ++k) {
            // Same corner swap as for the reshape options: a mirroring node exchanges corners 1
            // and 2.
            const VertexPT& original = before[t][GetParam().reversed && k > 0 ? 3 - k : k];
            for (int i = 0; i < 3; ++i) {
                // Computed in double and rounded to float once, as the comparison is exact. With
                // scale 2 and translation 0.5, a coordinate of 1 is expected at 2.5.
                float expected = static_cast<float>(original.position[i] * GetParam().scale[i] +
                                                    GetParam().translation[i]);
                EXPECT_EQ(after[t][k].position[i], expected) << t << " " << k << " " << i;
            }
        }
    }
}

// glTF matrices are stored column by column, so the translation 0.25, 0.5, 0.75 sits in the last
// four numbers and the scale on the diagonal. A negative scale on one axis mirrors the mesh, so
// that case expects turned corners.
INSTANTIATE_TEST_SUITE_P(
    Nodes, PackNodeTest,
    ::testing::Values(
        NodeCase{"Translation", {{"translation", {1.0, 2.0, 3.0}}}, {1, 1, 1}, {1, 2, 3}, false},
        NodeCase{"ScaleAndTranslation",
                 {{"translation", {0.5, 0.0, -1.0}}, {"scale", {2.0, 3.0, 4.0}}},
                 {2, 3, 4},
                 {0.5, 0, -1},
                 false},
        NodeCase{"Matrix",
                 {{"matrix", {2.0, 0, 0, 0, 0, 2.0, 0, 0, 0, 0, 2.0, 0, 0.25, 0.5, 0.75, 1.0}}},
                 {2, 2, 2},
                 {0.25, 0.5, 0.75},
                 false},
        NodeCase{"MirroringScale", {{"scale", {1.0, 1.0, -1.0}}}, {1, 1, -1}, {0, 0, 0}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PackTest, AppliesTheTransformsOfParentNodes) {
    GltfOptions options;
    options.node = {{"scale", {2.0, 2.0, 2.0}}};
    std::string path = WriteGltfFixture(
        folder, "nested", SmallHandMesh(), options,
        [](nlohmann::json& gltf, std::vector<uint8_t>&) {
            // The mesh node is node 0, and the added parent becomes node 1. The scene's root list
            // is replaced and not extended, so that the mesh is reached through its parent alone.
            gltf["nodes"].push_back({{"translation", {0.0, 1.0, 0.0}}, {"children", {0}}});
            gltf["scenes"][0]["nodes"] = {1};
        });
    HandMesh mesh = Pack({path});
    std::vector<VertexPT> expected = SmallHandVertices();
    ASSERT_EQ(mesh.vertices.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // The child's scale comes first, then the parent's translation: y = 1 goes to 1 * 2 + 1 =
        // 3, while the reverse order would give 4. Nothing is mirrored, so the vertex order holds
        // and entries can be compared by index.
        EXPECT_EQ(mesh.vertices[i].position[0], static_cast<float>(expected[i].position[0] * 2.0));
        EXPECT_EQ(mesh.vertices[i].position[1],
                  static_cast<float>(expected[i].position[1] * 2.0 + 1.0));
    }
}

} // namespace
