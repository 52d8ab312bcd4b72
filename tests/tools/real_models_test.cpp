// tvh pack on what real exporters write: several materials, extensions, skinned
// meshes, n-gons, MTL options and the paths Windows tools write.
#include "cache_files.h"
#include "fixture_files.h"
#include "image_codecs.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

namespace {

using nlohmann::json;

// Shared ground for the tests below. A test writes a model into `folder`, packs it through Run or
// Pack, and compares the loaded mesh with SmallHandVertices and SmallHandIndices. MtlTest and
// PackWarningTest derive from it to add parameters.
class RealModelTest : public ::testing::Test {
  protected:
    // skin.png and texture.png hold the same pixels, so a test can tell skin from nails by
    // comparing pixels, but not skin.png from texture.png.
    void SetUp() override {
        WritePng(folder / "skin.png", skin);
        WritePng(folder / "nails.png", nails);
        WritePng(folder / "texture.png", skin);
    }

    ToolRun Run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "pack");
        // The name hand.tvh draws a warning of its own, as the case ANameTheDllNeverLoads shows.
        // Tests that compare the whole of stderr therefore call RunTool with vesk_tl.tvh instead
        // of going through here.
        arguments.insert(arguments.end(), {"-o", folder / "hand.tvh"});
        return RunTool(arguments);
    }

    // Packs, expects success and loads the result. The run stays in `last` for checks on its
    // output until the next call replaces it.
    HandMesh Pack(const std::vector<std::string>& arguments) {
        last = Run(arguments);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
        // need a void function. After a failed run the caller still gets a mesh, perhaps an empty
        // one, which is why tests assert its size before they index into it.
        EXPECT_EQ(last.exitCode, 0) << last.err;
        HandMesh mesh;
        EXPECT_TRUE(LoadCache(folder / "hand.tvh", mesh));
        return mesh;
    }

    // Blender's two-material hand: primitive 0 "Skin" with all four triangles,
    // primitive 1 "Nails" with the last one.
    std::string SkinAndNails() {
        GltfOptions options;
        options.imageUri = "skin.png";
        // The callback gets the glTF JSON and the bytes of its buffer by reference. The numbers
        // used in it rest on what the fixture already holds: buffer views and accessors 0 to 2
        // (positions, texture coordinates, indices) and one each of material, texture and image,
        // so the added ones are 3 and 1.
        return WriteGltfFixture(folder, "hand", SmallHandMesh(), options, [](json& g, auto& b) {
            // The nails' own index view: the last triangle.
            size_t offset = b.size();
            for (uint32_t index : {3u, 6u, 1u}) {
                uint8_t bytes[4];
                // The index is copied in the machine's byte order. glTF buffers are little-endian,
                // so this relies on a little-endian host.
                std::memcpy(bytes, &index, 4);
                b.insert(b.end(), bytes, bytes + 4);
            }
            // The buffer's declared length has to cover the 12 bytes just added, or the new view
            // would reach past its end.
            g["buffers"][0]["byteLength"] = b.size();
            g["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", offset}, {"byteLength", 12}});
            g["accessors"].push_back({{"bufferView", 3},
                                      {"componentType", 5125},
                                      {"count", 3},
                                      {"type", "SCALAR"}});
            // A copy by value, so changing its material and indices leaves primitive 0 alone. Both
            // primitives go on sharing the same position and texture coordinate accessors.
            json nails = g["meshes"][0]["primitives"][0];
            nails["material"] = 1;
            nails["indices"] = 3;
            g["meshes"][0]["primitives"].push_back(nails);
            g["materials"][0]["name"] = "Skin";
            g["materials"].push_back({{"name", "Nails"},
                                      {"pbrMetallicRoughness",
                                       {{"baseColorTexture", {{"index", 1}}}}}});
            g["textures"].push_back({{"source", 1}});
            g["images"].push_back({{"uri", "nails.png"}});
        });
    }

    ScratchFolder folder;
    // The two images differ in size as well (4 x 3 against 2 x 2), so a mix-up shows even in the
    // number of bytes.
    Rgba skin = PatternImage(4, 3);
    Rgba nails = PatternImage(2, 2);
    ToolRun last;
};

// Resolves the indices into one vertex per triangle corner, so a test can check triangles without
// knowing how pack numbered the vertices. Each index must lie within mesh.vertices; nothing here
// checks it.
std::vector<VertexPT> Corners(const HandMesh& mesh) {
    std::vector<VertexPT> corners;
    for (uint32_t index : mesh.indices) {
        corners.push_back(mesh.vertices[index]);
    }
    return corners;
}

TEST_F(RealModelTest, MaterialOptionKeepsOnlyThatMaterialsPrimitivesAndItsTexture) {
    std::string mesh = SkinAndNails();
    HandMesh kept = Pack({mesh, "--material", "Nails"});
    EXPECT_NE(last.out.find("--material Nails: kept 1 of 2 primitives"), std::string::npos)
        << last.out;
    EXPECT_EQ(kept.pixels, nails.texels);
    // Fatal on purpose: the next lines index into the corners, which would be out of range in a
    // shorter mesh.
    ASSERT_EQ(kept.indices.size(), 3u);
    std::vector<VertexPT> all = SmallHandVertices();
    // The nails triangle is 3, 6, 1 in the fixture's numbering. Fixture vertex 4 repeats vertex 0
    // and is merged, so numbers above it shift in SmallHandVertices. Corners 0 and 2 name vertices
    // 3 and 1, which keep theirs.
    EXPECT_TRUE(SameVertex(Corners(kept)[0], all[3]));
    EXPECT_TRUE(SameVertex(Corners(kept)[2], all[1]));
    HandMesh skinOnly = Pack({mesh, "--material", "Skin"});
    EXPECT_EQ(skinOnly.pixels, skin.texels);
    // Primitive 0 holds all four triangles, the one the nails repeat included, so keeping Skin
    // alone gives back the plain hand's indices.
    EXPECT_EQ(skinOnly.indices, SmallHandIndices());
}

TEST_F(RealModelTest, TextureOptionWithSeveralMaterialsWarnsAndPacksThemAll) {
    HandMesh mesh = Pack({SkinAndNails(), "--texture", folder / "nails.png"});
    // Four triangles of skin and one of nails: 12 + 3 = 15 indices. The overlapping triangle is
    // kept twice, since the primitives are joined and not compared.
    EXPECT_EQ(mesh.indices.size(), 15u);
    EXPECT_NE(last.err.find("tvh: warning: "), std::string::npos);
    EXPECT_NE(last.err.find("--texture replaces them all"), std::string::npos) << last.err;
}

TEST_F(RealModelTest, ObjMaterialOptionKeepsItsFaces) {
    // Two materials in one library, each with its own image, so the pixels show whose map_Kd was
    // followed.
    WriteText(folder / "hand.mtl", "newmtl skin\nmap_Kd skin.png\nnewmtl nails\nmap_Kd nails.png\n");
    WriteText(folder / "hand.obj", "mtllib hand.mtl\nv 0 0 0\nv 0.1 0 0\nv 0.1 0.1 0\n"
                                   "v 0 0.1 0.02\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                                   "usemtl skin\nf 1/1 2/2 3/3\nusemtl nails\nf 1/1 3/3 4/4\n");
    HandMesh mesh = Pack({folder / "hand.obj", "--material", "nails"});
    EXPECT_NE(last.out.find("--material nails: kept 1 of 2 faces"), std::string::npos) << last.out;
    EXPECT_EQ(mesh.pixels, nails.texels);
    ASSERT_EQ(mesh.indices.size(), 3u);
    // Vertex 4 is the one with a z other than 0, and just the nails face uses it, as its last
    // corner. Finding 0.02 there shows that the right face was kept and its corner order held.
    EXPECT_EQ(Corners(mesh)[2].position[2], 0.02f);
}

// KHR_texture_transform: scale, then rotation, then offset; with its own texCoord.
TEST_F(RealModelTest, TextureTransformMovesTheTextureCoordinates) {
    const double rotation = 0.5;
    std::string path = WriteGltfFixture(folder, "hand", SmallHandMesh(), {}, [&](json& g, auto&) {
        g["extensionsUsed"] = {"KHR_texture_transform"};
        // An extension listed as required obliges a loader that does not support it to refuse the
        // file, so this also checks that pack accepts the name.
        g["extensionsRequired"] = {"KHR_texture_transform"};
        g["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"]["extensions"] = {
            {"KHR_texture_transform",
             {{"offset", {0.25, -0.5}}, {"rotation", rotation}, {"scale", {2.0, 3.0}}}}};
    });
    HandMesh mesh = Pack({path});
    std::vector<VertexPT> plain = SmallHandVertices();
    ASSERT_EQ(mesh.vertices.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        // Scale comes first, as the rotation works on the scaled values. For example (0.5, 0.5)
        // becomes (1, 1.5), which the rotation by 0.5 radians and the offset then take to about
        // (1.847, 0.337).
        double u = plain[i].uv[0] * 2.0, v = plain[i].uv[1] * 3.0;
        EXPECT_NEAR(mesh.vertices[i].uv[0], 0.25 + std::cos(rotation) * u + std::sin(rotation) * v,
                    1e-6);
        EXPECT_NEAR(mesh.vertices[i].uv[1], -0.5 - std::sin(rotation) * u + std::cos(rotation) * v,
                    1e-6);
        // The extension belongs to the texture, so positions must come through exactly equal, with
        // no tolerance.
        EXPECT_EQ(mesh.vertices[i].position[0], plain[i].position[0]);
    }
}

// KHR_mesh_quantization: positions as plain shorts, texture coordinates as
// normalised signed bytes, read as glTF defines them.
TEST_F(RealModelTest, QuantizedAttributesAreReadAsGltfDefinesThem) {
    std::string path = WriteGltfFixture(folder, "hand", SmallHandMesh(), {}, [](json& g, auto& b) {
        std::vector<uint8_t> data;
        // Four shorts for a vertex of three: the last is padding. A VEC3 of shorts takes 6 bytes,
        // and glTF wants vertex strides in multiples of four, hence the stride of 8. The -32768
        // tries the lowest value a short can hold.
        const int16_t positions[4][4] = {{0, 0, 0, 0}, {100, 0, 0, 0}, {100, 100, -3, 0},
                                         {-32768, 100, 7, 0}};
        const int8_t uvs[4][2] = {{0, 0}, {127, 0}, {127, 127}, {-128, 64}};
        size_t positionOffset = b.size();
        for (const auto& p : positions) {
            uint8_t bytes[8];
            std::memcpy(bytes, p, 8);
            b.insert(b.end(), bytes, bytes + 8); // stride 8: aligned to four
        }
        size_t uvOffset = b.size();
        for (const auto& uv : uvs) {
            // Two bytes of coordinates and two of padding, to reach the stride of 4 that the view
            // declares.
            b.insert(b.end(), {static_cast<uint8_t>(uv[0]), static_cast<uint8_t>(uv[1]), 0, 0});
        }
        g["buffers"][0]["byteLength"] = b.size();
        g["bufferViews"].push_back({{"buffer", 0},
                                    {"byteOffset", positionOffset},
                                    {"byteLength", 32},
                                    {"byteStride", 8}});
        g["bufferViews"].push_back(
            {{"buffer", 0}, {"byteOffset", uvOffset}, {"byteLength", 16}, {"byteStride", 4}});
        // Component type 5122 is a signed short, and without `normalized` the values are taken as
        // they are. glTF requires min and max on a position accessor, so they have to agree with
        // the array above.
        g["accessors"][0] = {{"bufferView", 3}, {"componentType", 5122}, {"count", 4},
                             {"type", "VEC3"},  {"min", {-32768, 0, -3}}, {"max", {100, 100, 7}}};
        g["accessors"][1] = {{"bufferView", 4},
                             {"componentType", 5120},
                             {"normalized", true},
                             {"count", 4},
                             {"type", "VEC2"}};
        // The index accessor is cut to its first two triangles. The new attributes have four
        // vertices, while a later triangle names vertex 6, which would now be out of range.
        g["accessors"][2]["count"] = 6;
        g["extensionsUsed"] = {"KHR_mesh_quantization"};
        g["extensionsRequired"] = {"KHR_mesh_quantization"};
    });
    HandMesh mesh = Pack({path});
    ASSERT_EQ(mesh.vertices.size(), 4u);
    // 100 stays 100. Had the shorts been normalised, it would have come out as 100 / 32767, about
    // 0.003.
    EXPECT_EQ(mesh.vertices[1].position[0], 100.0f);
    EXPECT_EQ(mesh.vertices[2].position[2], -3.0f);
    EXPECT_EQ(mesh.vertices[3].position[0], -32768.0f);
    EXPECT_EQ(mesh.vertices[1].uv[0], 1.0f);
    EXPECT_EQ(mesh.vertices[3].uv[0], -1.0f); // -128 is -1, as is -127
    // Normalised signed bytes are divided by 127, not 128, so 64 gives about 0.504. The quotient
    // is written as a float division to match the result exactly.
    EXPECT_EQ(mesh.vertices[3].uv[1], 64.0f / 127.0f);
}

// Appends floats to the buffer as a new accessor of `type` (5126) or of unsigned
// bytes (5121) when `bytes`; returns its number.
int AddAccessor(json& g, std::vector<uint8_t>& b, const std::vector<float>& values,
                const char* type, size_t count, bool bytes = false) {
    // Taken before anything is appended, as this is where the new view starts. It is a multiple of
    // four as long as the buffer came in aligned, and the padding below leaves it aligned for the
    // next call.
    size_t offset = b.size();
    for (float value : values) {
        if (bytes) {
            // The cast drops fractions, so values meant for bytes must be whole numbers from 0 to
            // 255. The joint numbers 0 and 1 passed below are.
            b.push_back(static_cast<uint8_t>(value));
        } else {
            uint8_t raw[4];
            std::memcpy(raw, &value, 4);
            b.insert(b.end(), raw, raw + 4);
        }
    }
    // Floats must start at a multiple of four bytes. Without the padding, an accessor of bytes
    // could leave the next one misaligned.
    while (b.size() % 4 != 0) {
        b.push_back(0);
    }
    g["buffers"][0]["byteLength"] = b.size();
    // The view's length takes in the padding. That does no harm, since `count` and `type` set how
    // many elements are read.
    g["bufferViews"].push_back(
        {{"buffer", 0}, {"byteOffset", offset}, {"byteLength", b.size() - offset}});
    // Each call makes one view and one accessor. The view was pushed just above, so its number is
    // the array's size less one, and the accessor's number is found the same way on return.
    g["accessors"].push_back({{"bufferView", g["bufferViews"].size() - 1},
                              {"componentType", bytes ? 5121 : 5126},
                              {"count", count},
                              {"type", type}});
    return static_cast<int>(g["accessors"].size() - 1);
}

// SmallHandMesh skinned: each vertex bound to joints 0 and 1 by its weights, the
// joints being new nodes, their inverse bind matrices `inverseBind`.
std::string WriteSkinnedFixture(const ScratchFolder& folder,
                                const std::vector<std::array<float, 4>>& weightsOfVertex,
                                const std::vector<json>& jointNodes,
                                const std::vector<float>& inverseBind) {
    FixtureMesh source = SmallHandMesh();
    size_t count = source.positions.size();
    GltfOptions options;
    // The mesh node refers to skin 0, which the callback creates at its end.
    options.node = {{"skin", 0}};
    return WriteGltfFixture(folder, "hand", source, options, [&](json& g, auto& b) {
        std::vector<float> joints, weights;
        // Reads weightsOfVertex once for each fixture vertex, repeated ones included, so it must
        // have at least as many entries as SmallHandMesh has positions.
        for (size_t i = 0; i < count; ++i) {
            // Every vertex names joints 0 and 1, even when the skin has a single joint. At weight
            // 0 the surplus number is harmless, as SkinnedMeshAtItsBindPoseStaysAsStored relies
            // on; with a weight above 0 it is the error AJointNumberPastTheSkinIsRefused looks
            // for.
            joints.insert(joints.end(), {0, 1, 0, 0});
            weights.insert(weights.end(), weightsOfVertex[i].begin(), weightsOfVertex[i].end());
        }
        // The reference stays valid through the AddAccessor calls because they grow the buffer
        // views and accessors, not the meshes array this points into.
        json& attributes = g["meshes"][0]["primitives"][0]["attributes"];
        attributes["JOINTS_0"] = AddAccessor(g, b, joints, "VEC4", count, true);
        attributes["WEIGHTS_0"] = AddAccessor(g, b, weights, "VEC4", count);
        // inverseBind must hold 16 floats per joint, in the order of jointNodes, because the
        // accessor's count is the number of joints.
        json skin = {{"joints", json::array()},
                     {"inverseBindMatrices",
                      AddAccessor(g, b, inverseBind, "MAT4", jointNodes.size())}};
        for (const json& node : jointNodes) {
            // The size before the push is the number the node is about to get, so both uses of it
            // must come before the node is added. The joints also become roots of the scene, which
            // gives them no parent transform.
            skin["joints"].push_back(g["nodes"].size());
            g["scenes"][0]["nodes"].push_back(g["nodes"].size());
            g["nodes"].push_back(node);
        }
        g["skins"] = {skin};
    });
}

// Linear blend skinning: each vertex follows its joints by its weights, which
// need not add up to 1 (they are normalised): vertex 0 is all joint 0 (moved
// 0.1 along x) at weight 0.25, the others half joint 0, half joint 1 (moved 0.2
// along z, with an inverse bind matrix that moves it back 0.1) at 0.4 each.
TEST_F(RealModelTest, SkinnedMeshFollowsItsJointsWithNormalisedWeights) {
    std::vector<std::array<float, 4>> weights(SmallHandMesh().positions.size(), {0.4f, 0.4f, 0, 0});
    weights[0] = weights[4] = {0.25f, 0, 0, 0}; // vertex 4 repeats vertex 0
    // glTF matrices are stored by columns, so the translation is in the last row of four numbers.
    // The second matrix thus moves z by -0.1 before joint 1 moves it by 0.2, a net 0.1.
    std::string path = WriteSkinnedFixture(
        folder, weights,
        {{{"translation", {0.1, 0.0, 0.0}}}, {{"translation", {0.0, 0.0, 0.2}}}},
        {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
         1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -0.1f, 1});
    HandMesh mesh = Pack({path});
    EXPECT_NE(last.out.find("skin 0: packed as its joints pose it"), std::string::npos) << last.out;
    std::vector<VertexPT> plain = SmallHandVertices();
    ASSERT_EQ(mesh.vertices.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        // Normalised, 0.4 and 0.4 are a half each: x moves by 0.5 x 0.1 = 0.05 and z by 0.5 x (0.2
        // - 0.1) = 0.05. Vertex 0 follows joint 0 alone, so 0.25 counts as 1 and it moves the full
        // 0.1 in x.
        float dx = i == 0 ? 0.1f : 0.05f;
        float dz = i == 0 ? 0.0f : 0.05f;
        EXPECT_NEAR(mesh.vertices[i].position[0], plain[i].position[0] + dx, 1e-6) << i;
        EXPECT_NEAR(mesh.vertices[i].position[1], plain[i].position[1], 1e-6) << i;
        EXPECT_NEAR(mesh.vertices[i].position[2], plain[i].position[2] + dz, 1e-6) << i;
    }
}

// A joint number equal to the skin's joint count names no joint: refused, never
// read past the joints.
TEST_F(RealModelTest, AJointNumberPastTheSkinIsRefused) {
    // Vertices at weight {1, 0, 0, 0} also name joint 1 but give it no weight. That leaves vertex
    // 2 as the first offender, the one the message must name.
    std::vector<std::array<float, 4>> weights(SmallHandMesh().positions.size(), {1, 0, 0, 0});
    weights[2] = {0.5f, 0.5f, 0, 0}; // joint 1 of a skin of one joint
    std::string path = WriteSkinnedFixture(folder, weights, {{{"translation", {0.1, 0.0, 0.0}}}},
                                           {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    last = RunTool({"pack", path, "-o", folder / "vesk_tl.tvh"});
    EXPECT_EQ(last.exitCode, 1);
    // The whole of stderr is compared, so a second message or a stray warning would fail the test
    // too.
    EXPECT_EQ(last.err, "tvh: " + path +
                            ": vertex 2 names the joint 1 of a skin of 1 (mesh 0, primitive 0); "
                            "--bind-pose packs the mesh as bound\n");
    // A refused model must leave no cache file behind.
    EXPECT_FALSE(FileExists(folder / "vesk_tl.tvh"));
}

// A rig at its bind pose: the joint's placement times its inverse bind matrix is
// the identity but for float noise, and the vertices stay as they are stored.
TEST_F(RealModelTest, SkinnedMeshAtItsBindPoseStaysAsStored) {
    // The joint turned 30 degrees about y and moved; its inverse in floats.
    float c = 0.8660254f, s = 0.5f;
    // The quaternion is (0, sin 15°, 0, cos 15°), a turn of 30 degrees. The matrix is its inverse
    // by columns: the transposed rotation, then the joint's translation turned back and negated,
    // about (0.090, -0.1, -0.756). Changing the joint means working out all of these again.
    std::string path = WriteSkinnedFixture(
        folder, std::vector<std::array<float, 4>>(SmallHandMesh().positions.size(), {1, 0, 0, 0}),
        {{{"rotation", {0.0, 0.25881904510252074, 0.0, 0.9659258262890683}},
          {"translation", {0.3, 0.1, 0.7}}}},
        {c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, 0, -(c * 0.3f - s * 0.7f), -0.1f,
         -(s * 0.3f + c * 0.7f), 1});
    HandMesh mesh = Pack({path});
    std::vector<VertexPT> plain = SmallHandVertices();
    ASSERT_EQ(mesh.vertices.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        EXPECT_TRUE(SameVertex(mesh.vertices[i], plain[i])) << i;
    }
}

// Morph targets at the node's default weights (over the mesh's), on the
// positions and the texture coordinates.
TEST_F(RealModelTest, MorphTargetsApplyTheirDefaultWeights) {
    FixtureMesh source = SmallHandMesh();
    size_t count = source.positions.size();
    // Writes the same morphing mesh with different node weights. A null json leaves the node
    // without any, so that the mesh's own weights count.
    auto write = [&](const json& nodeWeights) {
        GltfOptions options;
        if (!nodeWeights.is_null()) {
            options.node = {{"weights", nodeWeights}};
        }
        return WriteGltfFixture(folder, "hand", source, options, [&](json& g, auto& b) {
            std::vector<float> up(count * 3, 0.0f), right(count * 2, 0.0f);
            for (size_t i = 0; i < count; ++i) {
                // The target holds offsets, not positions: 0.1 on y for the position and 0.05 on u
                // for the texture coordinate, everything else 0.
                up[i * 3 + 1] = 0.1f;
                right[i * 2] = 0.05f;
            }
            json target = {{"POSITION", AddAccessor(g, b, up, "VEC3", count)},
                           {"TEXCOORD_0", AddAccessor(g, b, right, "VEC2", count)}};
            g["meshes"][0]["primitives"][0]["targets"] = {target};
            // The fallback weight. It differs from the node's 0.25, so the result shows which of
            // the two was used.
            g["meshes"][0]["weights"] = {0.5};
        });
    };
    std::vector<VertexPT> plain = SmallHandVertices();
    // Without node weights the mesh's 0.5 moves y by 0.05 and u by 0.025. With 0.25 on the node, y
    // moves by 0.025 and u by 0.0125: the node's weight replaces the mesh's and is not added to
    // it.
    for (const auto& [nodeWeights, weight] :
         std::vector<std::pair<json, float>>{{json(), 0.5f}, {json{0.25}, 0.25f}}) {
        HandMesh mesh = Pack({write(nodeWeights)});
        ASSERT_EQ(mesh.vertices.size(), plain.size());
        for (size_t i = 0; i < plain.size(); ++i) {
            EXPECT_NEAR(mesh.vertices[i].position[1], plain[i].position[1] + 0.1f * weight, 1e-6);
            EXPECT_NEAR(mesh.vertices[i].uv[0], plain[i].uv[0] + 0.05f * weight, 1e-6);
            EXPECT_EQ(mesh.vertices[i].position[0], plain[i].position[0]);
        }
    }
}

// A morph target at weight 0 changes nothing and is not counted as applied.
TEST_F(RealModelTest, MorphTargetsAtWeightZeroAreNotApplied) {
    FixtureMesh source = SmallHandMesh();
    size_t count = source.positions.size();
    GltfOptions options;
    options.node = {{"weights", {0.0}}};
    std::string path = WriteGltfFixture(folder, "hand", source, options, [&](json& g, auto& b) {
        std::vector<float> up(count * 3, 0.1f);
        g["meshes"][0]["primitives"][0]["targets"] = {
            {{"POSITION", AddAccessor(g, b, up, "VEC3", count)}}};
        // The mesh's weight is 0.5 while the node says 0. A node weight of 0 is still a given
        // weight, so falling back to the mesh's would move each vertex by 0.05 and fail here.
        g["meshes"][0]["weights"] = {0.5};
    });
    HandMesh mesh = Pack({path});
    EXPECT_EQ(last.out.find("shape keys"), std::string::npos) << last.out;
    std::vector<VertexPT> plain = SmallHandVertices();
    ASSERT_EQ(mesh.vertices.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        EXPECT_TRUE(SameVertex(mesh.vertices[i], plain[i])) << i;
    }
}

// --center: the wrist end at x = 0, the bounds centred on y and z.
TEST_F(RealModelTest, CenterMovesTheWristToTheOrigin) {
    HandMesh mesh = Pack({WriteGltfFixture(folder, "hand", SmallHandMesh()), "--center"});
    // Follows from the bounds that PackPrintsBoundsAndThumbReach expects: x starts at 0.01, the
    // middle of y is (0.02 + 0.12) / 2 = 0.07 and the middle of z is (0.03 + 0.08) / 2 = 0.055,
    // each negated.
    EXPECT_NE(last.out.find("--center: moved the hand by (-0.01, -0.07, -0.055)"),
              std::string::npos)
        << last.out;
    std::vector<VertexPT> plain = SmallHandVertices();
    ASSERT_EQ(mesh.vertices.size(), plain.size());
    float move[3] = {-0.01f, -0.07f, -0.055f};
    for (size_t i = 0; i < plain.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(mesh.vertices[i].position[k], plain[i].position[k] + move[k], 1e-7);
        }
        // The rest vertices have to move along with the posed ones, or the two would be apart by
        // the shift.
        EXPECT_TRUE(SameVertex(mesh.vertices[i], mesh.restVertices[i]));
    }
}

// Blender's float noise: a few 1e-7 past the texture's edge is on it.
TEST_F(RealModelTest, TextureCoordinatesAFewTenMillionthsOutsideAreInside) {
    // The four values fence in the tolerance on both sides: 3e-7 past either edge passes silently,
    // 1e-5 past it warns.
    for (const auto& [u, warns] : std::vector<std::pair<float, bool>>{
             {1.0000003f, false}, {-3e-7f, false}, {1.00001f, true}, {-1e-5f, true}}) {
        FixtureMesh source = SmallHandMesh();
        source.uvs[1][0] = u;
        last = RunTool({"pack", WriteGltfFixture(folder, "hand", source), "-o",
                        folder / "vesk_tl.tvh"});
        EXPECT_EQ(last.exitCode, 0) << last.err;
        // Compares two truth values, so it fails both on a missing warning and on one too many.
        EXPECT_EQ(last.err.find("reach outside 0 to 1") != std::string::npos, warns)
            << u << ": " << last.err;
    }
}

// A material without a name is chosen by its number.
TEST_F(RealModelTest, MaterialOptionTakesAMaterialsNumber) {
    std::string path = SkinAndNails();
    json gltf = json::parse(ReadBytes(path));
    for (json& material : gltf["materials"]) {
        // With the names gone, "1" and "0" can be matched by number alone.
        material.erase("name");
    }
    // Written back to the same path, so whatever the JSON refers to by relative name is still
    // found beside it.
    WriteText(path, gltf.dump());
    HandMesh nailsOnly = Pack({path, "--material", "1"});
    EXPECT_EQ(nailsOnly.pixels, nails.texels);
    EXPECT_EQ(nailsOnly.indices.size(), 3u);
    EXPECT_NE(last.out.find("--material 1: kept 1 of 2 primitives"), std::string::npos)
        << last.out;
    HandMesh skinOnly = Pack({path, "--material", "0"});
    EXPECT_EQ(skinOnly.pixels, skin.texels);
    EXPECT_EQ(skinOnly.indices, SmallHandIndices());
}

// The OBJ library counts a face's corners in a byte: 255 is the most it holds.
TEST_F(RealModelTest, ObjFaceOf255CornersPacksAnd256IsRefused) {
    for (int corners : {255, 256}) {
        // A single texture coordinate serves all corners, so the vertices differ by position
        // alone.
        std::string text = "vt 0.5 0.5\n";
        std::string face = "f";
        for (int i = 0; i < corners; ++i) {
            // Spreads the corners evenly round a circle of radius 0.1 in the plane y = 0.
            // to_string keeps six decimals, while neighbours are about 0.0025 apart, so rounding
            // does not merge any of them.
            double angle = 6.283185307179586 * i / corners;
            text += "v " + std::to_string(0.1 * std::cos(angle)) + " 0 " +
                    std::to_string(0.1 * std::sin(angle)) + "\n";
            face += " " + std::to_string(i + 1) + "/1";
        }
        WriteText(folder / "round.obj", text + face + "\n");
        ToolRun run = RunTool({"pack", folder / "round.obj", "-t", folder / "skin.png", "-o",
                               folder / "vesk_tl.tvh"});
        if (corners == 255) {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            HandMesh mesh;
            ASSERT_TRUE(LoadCache(folder / "vesk_tl.tvh", mesh));
            // A polygon of n corners splits into n - 2 triangles: 255 corners give 253. No
            // vertices are added for it, so the vertex count stays at 255.
            EXPECT_EQ(mesh.indices.size(), 3u * 253);
            EXPECT_EQ(mesh.vertices.size(), 255u);
        } else {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.err, "tvh: " + folder / "round.obj" +
                                   ": face 1 has 256 corners, more than the 255 tvh reads; "
                                   "triangulate it first (Blender: Face > Triangulate Faces)\n");
        }
    }
}

// With --bind-pose a skinned mesh's vertices are as bound; glTF ignores its node's placement.
TEST_F(RealModelTest, SkinnedMeshIgnoresItsNodesPlacement) {
    std::vector<VertexPT> plain = SmallHandVertices();
    GltfOptions options;
    // Large values on purpose: if the node's placement were applied, the vertices would land
    // metres away and a hundred times too big.
    options.node = {{"skin", 0}, {"translation", {5.0, 0.0, 0.0}}, {"scale", {100.0, 100.0, 100.0}}};
    std::string path =
        WriteGltfFixture(folder, "hand", SmallHandMesh(), options, [](json& g, auto&) {
            g["nodes"].push_back({{"name", "wrist"}});
            g["scenes"][0]["nodes"] = {0, 1};
            // The joint is node 1, added just above; the mesh itself is node 0. The skin has no
            // inverse bind matrices, which glTF takes as identity.
            g["skins"] = {{{"joints", {1}}}};
        });
    HandMesh mesh = Pack({path, "--bind-pose"});
    ASSERT_EQ(mesh.vertices.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        EXPECT_TRUE(SameVertex(mesh.vertices[i], plain[i])) << i;
    }
}

// A rotation of length 2 about z by 90 degrees turns; it does not also scale.
TEST_F(RealModelTest, RotationThatIsNotAUnitQuaternionIsNormalised) {
    std::vector<VertexPT> plain = SmallHandVertices();
    GltfOptions options;
    // Twice sin 45° and cos 45°, about 1.414 each, so the quaternion's length is the square root
    // of 2 + 2, which is 2.
    double half = 2.0 * std::sqrt(0.5);
    options.node = {{"rotation", {0.0, 0.0, half, half}}};
    HandMesh mesh = Pack({WriteGltfFixture(folder, "hand", SmallHandMesh(), options)});
    ASSERT_EQ(mesh.vertices.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        // A quarter turn about z takes (x, y) to (-y, x) and leaves z alone.
        EXPECT_NEAR(mesh.vertices[i].position[0], -plain[i].position[1], 1e-6) << i;
        EXPECT_NEAR(mesh.vertices[i].position[1], plain[i].position[0], 1e-6) << i;
        EXPECT_NEAR(mesh.vertices[i].position[2], plain[i].position[2], 1e-6) << i;
    }
}

// Signed and seen along z: positive when a, b, c run counter-clockwise. z is left out, so it suits
// flat shapes such as the notched square at z = 0. The coordinates are widened to double before
// subtracting to keep float rounding out of the sum.
double TwiceArea(const VertexPT& a, const VertexPT& b, const VertexPT& c) {
    return (double{b.position[0]} - a.position[0]) * (double{c.position[1]} - a.position[1]) -
           (double{b.position[1]} - a.position[1]) * (double{c.position[0]} - a.position[0]);
}

// A square with a deep notch in its top that corner 0 cannot see past (a fan
// from it would cover the notch): the triangles must cover exactly its area,
// each facing the polygon's way.
TEST_F(RealModelTest, ConcavePolygonIsSplitWithoutCoveringTheNotch) {
    // As it is, and with corners repeated as rips often have them.
    for (const char* face : {"f 1/1 2/1 3/1 4/1 5/1\n", "f 1/1 2/1 2/1 3/1 4/1 5/1 1/1\n"}) {
        SCOPED_TRACE(face);
        WriteText(folder / "notch.obj", std::string("v 0 0 0\nv 0.1 0 0\nv 0.1 0.1 0\n"
                                                    "v 0.05 0.02 0\nv 0 0.1 0\nvt 0 0\n") +
                                            face);
        HandMesh mesh = Pack({folder / "notch.obj", "--texture", folder / "texture.png"});
        std::vector<Triangle> triangles = TrianglesOf(mesh);
        // Five distinct corners give 5 - 2 = 3 triangles. The face with repeated corners must give
        // the same count, so the repeats may not turn into triangles of no area.
        ASSERT_EQ(triangles.size(), 3u);
        double covered = 0.0;
        for (const Triangle& t : triangles) {
            double area = TwiceArea(t[0], t[1], t[2]);
            // The check that catches a plain fan. From corner 1 it would give doubled areas of
            // 0.01, -0.003 and 0.005, whose sum is still the right 0.012; it is the negative
            // triangle that shows the notch being covered.
            EXPECT_GT(area, 0.0);
            covered += area;
        }
        // 0.1 x 0.1 less the notch of 0.1 x 0.08 / 2, doubled.
        EXPECT_NEAR(covered, 2.0 * (0.01 - 0.004), 1e-9);
    }
}

// MTL texture options and the paths that Windows tools write.
struct MtlCase {
    // Also becomes the last part of the test's name, so it must be unique in the list and made of
    // letters, digits and underscores.
    const char* name;
    std::string mtllib;   // as the OBJ writes it
    std::string library;  // the file it names
    std::string mapKd;    // the rest of the map_Kd line
    std::string texture;  // where the texture is
    float scale[2];
    float offset[2];
};

// gtest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// MtlCase. Without it a failure would print the struct's raw bytes.
void PrintTo(const MtlCase& value, std::ostream* os) {
    *os << value.name;
}

class MtlTest : public RealModelTest, public ::testing::WithParamInterface<MtlCase> {};

TEST_P(MtlTest, FindsTheTextureAndAppliesItsOptions) {
    const MtlCase& c = GetParam();
    // Made for every case, since some put the library or the texture in maps, and neither is
    // written until the folder exists.
    std::filesystem::create_directories(folder / "maps");
    WritePng(folder / c.texture, nails);
    WriteText(folder / c.library, "newmtl skin\nKd 1 1 1\nmap_Kd " + c.mapKd + "\n");
    FixtureMesh source = SmallHandMesh();
    std::string path = WriteObjFixture(folder, "hand", source, "");
    std::vector<uint8_t> text = ReadBytes(path);
    // The two lines go in front of the whole OBJ because usemtl applies to the faces after it.
    std::string obj = "mtllib " + c.mtllib + "\nusemtl skin\n" + std::string(text.begin(), text.end());
    WriteText(path, obj);
    HandMesh mesh = Pack({path});
    EXPECT_EQ(mesh.pixels, nails.texels); // the image as it is
    std::vector<VertexPT> plain = SmallHandVertices();
    ASSERT_EQ(mesh.vertices.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        // -s and -o act on the OBJ's own v, counted from the last row.
        float u = plain[i].uv[0] * c.scale[0] + c.offset[0];
        // The loaded v counts from the top row, so it is flipped, scaled and offset, then flipped
        // back. In the case ScaleAndOffset a v of 0.2 gives 0.8 x 0.5 + 0.125 = 0.525 and ends as
        // 0.475; without the flips it would be 0.225.
        float v = 1.0f - ((1.0f - plain[i].uv[1]) * c.scale[1] + c.offset[1]);
        EXPECT_NEAR(mesh.vertices[i].uv[0], u, 1e-6) << i;
        EXPECT_NEAR(mesh.vertices[i].uv[1], v, 1e-6) << i;
    }
}

// Each case gives the names as the OBJ and MTL spell them next to where the files really are. In
// the last one the folder does not exist here, so the texture must be found by its bare file name
// beside the model. The third number after -s and -o is for a third texture axis and has no part
// in the expected values.
INSTANTIATE_TEST_SUITE_P(
    Libraries, MtlTest,
    ::testing::Values(
        MtlCase{"Plain", "hand.mtl", "hand.mtl", "maps/n.png", "maps/n.png", {1, 1}, {0, 0}},
        MtlCase{"ScaleAndOffset", "hand.mtl", "hand.mtl", "-s 2 0.5 1 -o 0.25 0.125 0 maps/n.png",
                "maps/n.png", {2, 0.5f}, {0.25f, 0.125f}},
        MtlCase{"ClampOn", "hand.mtl", "hand.mtl", "-clamp on maps/n.png", "maps/n.png", {1, 1},
                {0, 0}},
        MtlCase{"BumpOptionIgnored", "hand.mtl", "hand.mtl", "-bm 0.3 maps/n.png", "maps/n.png",
                {1, 1}, {0, 0}},
        MtlCase{"Backslashes", "maps\\hand.mtl", "maps/hand.mtl", "maps\\n.png", "maps/n.png",
                {1, 1}, {0, 0}},
        MtlCase{"DotBackslash", ".\\hand.mtl", "hand.mtl", ".\\maps\\n.png", "maps/n.png", {1, 1},
                {0, 0}},
        MtlCase{"Quoted", "\"my hand.mtl\"", "my hand.mtl", "\"maps/my nails.png\"",
                "maps/my nails.png", {1, 1}, {0, 0}},
        MtlCase{"SpacesUnquoted", "my hand.mtl", "my hand.mtl", "maps/my nails.png",
                "maps/my nails.png", {1, 1}, {0, 0}},
        MtlCase{"AbsoluteWindowsPathOfAnotherMachine", "hand.mtl", "hand.mtl",
                "C:\\Users\\someone\\Desktop\\n.png", "n.png", {1, 1}, {0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// What pack tells about the hand: bounds, the thumb pose's reach, and warnings
// for units that are not metres or a mesh the thumb pose cannot reach.
TEST_F(RealModelTest, PackPrintsBoundsAndThumbReach) {
    last = RunTool({"pack", WriteGltfFixture(folder, "hand", SmallHandMesh()), "-o",
                    folder / "vesk_tl.tvh"});
    EXPECT_EQ(last.exitCode, 0) << last.err;
    std::vector<std::string> lines = Lines(last.out);
    ASSERT_EQ(lines.size(), 4u) << last.out;
    EXPECT_EQ(lines[1], "bounds: x [0.01, 0.11], y [0.02, 0.12], z [0.03, 0.08]");
    // The fixture is a left hand: its four partly moved vertices show up for that side, and the
    // right hand's pose reaches none.
    EXPECT_EQ(lines[2], "thumb pose, left hand (+1): 0 vertices fully, 4 partly");
    EXPECT_EQ(lines[3], "thumb pose, right hand (-1): 0 vertices fully, 0 partly");
    EXPECT_EQ(last.err, "");
}

struct WarningCase {
    const char* name;
    std::vector<std::string> arguments; // after the mesh
    const char* output;
    // The list must be complete: the test compares its length with the number of lines on stderr,
    // so an empty list means that pack has to stay silent.
    std::vector<std::string> warnings; // a part of each warning line, in order
};

void PrintTo(const WarningCase& value, std::ostream* os) {
    *os << value.name;
}

class PackWarningTest : public RealModelTest, public ::testing::WithParamInterface<WarningCase> {};

// A warning must not change the outcome, so each case also expects exit code 0 and a cache that
// loads.
TEST_P(PackWarningTest, WarnsWithoutFailing) {
    std::vector<std::string> arguments = {WriteGltfFixture(folder, "hand", SmallHandMesh())};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    arguments.insert(arguments.end(), {"-o", folder / GetParam().output});
    // Put in front last of all, once the mesh and the options are in place, so that the command
    // comes first.
    arguments.insert(arguments.begin(), "pack");
    ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    HandMesh mesh;
    EXPECT_TRUE(LoadCache(folder / GetParam().output, mesh));
    std::vector<std::string> lines = run.errLines();
    ASSERT_EQ(lines.size(), GetParam().warnings.size()) << run.err;
    for (size_t i = 0; i < lines.size(); ++i) {
        // rfind with position 0 can match just at the start of the line, which makes it a test for
        // the prefix.
        EXPECT_EQ(lines[i].rfind("tvh: warning: ", 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find(GetParam().warnings[i]), std::string::npos) << lines[i];
    }
}

// The fixture is 0.1 across, so --scale 100 makes it 10, and the hint must undo that scale: 1, not
// 0.01. Mirroring turns the left hand into a right one, so the file name decides whether it warns.
// At scale 5 with x negated the bounds begin 0.05, 0.1 and 0.15 from the origin, and the root of
// 0.0025 + 0.01 + 0.0225 is the 0.187 in the message.
INSTANTIATE_TEST_SUITE_P(
    Hands, PackWarningTest,
    ::testing::Values(
        WarningCase{"Metres", {}, "vesk_tl.tvh", {}},
        WarningCase{"ANameTheDllNeverLoads",
                    {},
                    "hand.tvh",
                    {"hand.tvh: the DLL loads only vesk_tl.tvh (the left hand) and vesk_tr.tvh "
                     "(the right hand) from its TovarraVRHands folder; name the file one of "
                     "those"}},
        // The hint counts the --scale given: the mesh is in metres.
        WarningCase{"Centimetres",
                    {"--scale", "100"},
                    "vesk_tl.tvh",
                    {"the hand is 10 across, but the DLL works in metres (a hand is about 0.2): "
                     "try --scale 1"}},
        WarningCase{"CentimetresScaledByATenth",
                    {"--scale", "1000"},
                    "vesk_tl.tvh",
                    {"the hand is 100 across, but the DLL works in metres (a hand is about 0.2): "
                     "try --scale 1"}},
        WarningCase{"TenthOfAMillimetre",
                    {"--scale", "0.001"},
                    "vesk_tl.tvh",
                    {"the hand is 0.0001 across, but the DLL works in metres (a hand is about "
                     "0.2): try --scale 1",
                     "no vertex lies in the left hand's thumb region"}},
        WarningCase{"LeftHandReachesTheThumb", {}, "vesk_tl.tvh", {}},
        WarningCase{"RightHandFileOfALeftHand",
                    {},
                    "vesk_tr.tvh",
                    {"its thumb lies where a left hand's does (it stands out 0.0475 towards +z at "
                     "x 0.035 to 0.085, the other side 0; sure), but vesk_tr.tvh is the right "
                     "hand: pack it with --mirror, or as vesk_tl.tvh"}},
        WarningCase{"LeftHandFileOfAMirroredOne",
                    {"--mirror"},
                    "vesk_tl.tvh",
                    {"its thumb lies where a right hand's does (it stands out 0.0475 towards -z "
                     "at x 0.035 to 0.085, the other side 0; sure), but vesk_tl.tvh is the left "
                     "hand: pack it without --mirror, or as vesk_tr.tvh"}},
        WarningCase{"MirroredForTheRightHand", {"--mirror"}, "vesk_tr.tvh", {}},
        WarningCase{"NeitherHand",
                    {"--axes", "-x,y,z"},
                    "vesk_tl.tvh",
                    {"no vertex lies in the left hand's thumb region"}},
        WarningCase{"FarFromTheOrigin",
                    {"--axes", "-x,y,z", "--scale", "5"},
                    "vesk_tl.tvh",
                    {"the hand lies 0.187 from the origin, where the DLL holds the wrist: in "
                     "Blender move its wrist to the origin and apply the location (Object > "
                     "Apply > Location), or pack with --center"}},
        WarningCase{"FarFromTheOriginCentred",
                    {"--axes", "-x,y,z", "--scale", "5", "--center"},
                    "vesk_tl.tvh",
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RealModelTest, MaxTextureScalesALargeTextureDown) {
    // Twice as wide as the limit used below and just 4 rows high, which keeps the test image
    // small. Blue stays 0 from the fill.
    Rgba wide{8192, 4, std::vector<uint8_t>(8192 * 4 * 4, 0)};
    for (size_t i = 0; i < wide.texels.size(); i += 4) {
        wide.texels[i] = 180; // one colour: scaling keeps it
        wide.texels[i + 1] = 90;
        wide.texels[i + 3] = 255;
    }
    WritePng(folder / "wide.png", wide);
    std::string mesh = WriteGltfFixture(folder, "hand", SmallHandMesh());
    HandMesh packed = Pack({mesh, "--texture", folder / "wide.png", "--max-texture", "4096"});
    EXPECT_EQ(packed.width, 4096u);
    // Both sides shrink by the same factor: 4096 / 8192 is a half, so 4 rows become 2.
    EXPECT_EQ(packed.height, 2u);
    EXPECT_NE(last.out.find("\ntexture scaled down from 8192 x 4\n"), std::string::npos) << last.out;
    for (size_t i = 0; i < packed.pixels.size(); i += 4) {
        // One step of tolerance for rounding in the colour channels, while alpha must stay fully
        // opaque.
        ASSERT_NEAR(packed.pixels[i], 180, 1) << i;
        ASSERT_NEAR(packed.pixels[i + 1], 90, 1) << i;
        ASSERT_EQ(packed.pixels[i + 3], 255) << i;
    }
    HandMesh small = Pack({mesh, "--texture", folder / "skin.png", "--max-texture", "2"});
    EXPECT_EQ(small.width, 2u);
    EXPECT_EQ(small.height, 2u); // 4 x 3 to 2 x 1.5, rounded
    // The limit equals the image's width, so this pins the edge: a texture exactly at the limit is
    // left untouched, byte for byte.
    HandMesh kept = Pack({mesh, "--texture", folder / "skin.png", "--max-texture", "4"});
    EXPECT_EQ(kept.pixels, skin.texels); // small enough: as it is
    // `last` now belongs to the third pack, so this does not see the messages of the two that
    // scaled.
    EXPECT_EQ(last.out.find("scaled"), std::string::npos) << last.out;
}

TEST_F(RealModelTest, TextureCoordinatesOutsideTheTextureWarn) {
    // Doubling u stretches the fixture's 0.1 to 0.9 into the 0.2 to 1.8 of the warning. v keeps
    // its scale of 1 and stays inside.
    WriteText(folder / "hand.mtl", "newmtl skin\nmap_Kd -s 2 1 1 skin.png\n");
    std::string path = WriteObjFixture(folder, "plain", SmallHandMesh(), "");
    std::vector<uint8_t> text = ReadBytes(path);
    WriteText(path, "mtllib hand.mtl\nusemtl skin\n" + std::string(text.begin(), text.end()));
    last = RunTool({"pack", path, "-o", folder / "vesk_tl.tvh"});
    EXPECT_EQ(last.exitCode, 0) << last.err;
    EXPECT_EQ(last.err, "tvh: warning: " + path +
                            ": texture coordinates reach outside 0 to 1 (u [0.2, 1.8], v [0.2, "
                            "0.8]); the DLL clamps them to the texture's edge instead of "
                            "repeating it\n");
    // The same hand without the scale must pack in silence, which shows that the warning came from
    // the MTL option and not from the mesh.
    last = RunTool({"pack", WriteObjFixture(folder, "hand", SmallHandMesh(), "skin.png"), "-o",
                    folder / "vesk_tl.tvh"});
    EXPECT_EQ(last.exitCode, 0) << last.err;
    EXPECT_EQ(last.err, "");
}

// Exporters write image names as URIs, percent-encoded (Blender does).
TEST_F(RealModelTest, GltfImageUriIsDecoded) {
    // %20 in the URI is the space and %C3%A4 the two UTF-8 bytes of the umlaut, so this literal
    // has to be compiled as UTF-8 for the file name to match.
    WritePng(folder / "my häut.png", nails);
    GltfOptions options;
    options.imageUri = "my%20h%C3%A4ut.png";
    HandMesh mesh = Pack({WriteGltfFixture(folder, "hand", SmallHandMesh(), options)});
    EXPECT_EQ(mesh.pixels, nails.texels);
}

TEST(ToolCommandTest, UnknownCommandSaysSo) {
    ToolRun run = RunTool({"pak", "hand.gltf"});
    // A mistake in the command line exits with 2, unlike a model that pack refuses, which exits
    // with 1 in the tests above.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "tvh: unknown command \"pak\" (the commands are pack, info, unpack and "
                       "sample) (see tvh --help)\n");
}

} // namespace
