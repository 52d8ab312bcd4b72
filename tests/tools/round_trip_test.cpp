// pack, unpack, pack gives the same bytes: a hand file survives a visit to a
// modelling program's formats.
#include "cache_files.h"
#include "fixture_files.h"
#include "image_codecs.h"
#include "tool_run.h"

#include <gtest/gtest.h>

namespace {

// source picks the branch in FirstPack that builds the first hand file, and through becomes the
// output name handed to unpack, so its extension is the only format hint the tool gets.
struct RoundTripCase {
    const char* name;
    const char* source;  // "gltf", "glb", "obj" fixture, "left"/"right" sample hand, or
                         // "small-v": a hand file whose texture coordinates hold small v
    const char* through; // the unpacked file's name
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RoundTripCase; without it a failing case would be printed as raw bytes.
void PrintTo(const RoundTripCase& value, std::ostream* os) {
    *os << value.name;
}

// Each case runs on a new fixture object and so in its own folder, which lets all cases reuse
// names such as first.tvh without meeting.
class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {
  protected:
    // The first hand file, made from the case's source.
    std::string FirstPack() {
        // Held as a std::string so that the comparisons below look at the text and not at
        // pointers.
        std::string source = GetParam().source;
        if (source == "left" || source == "right") {
            // EXPECT and not ASSERT, because ASSERT returns without a value and this method
            // returns a string; after a failure the test body still goes on with the path.
            EXPECT_EQ(RunTool({"sample", folder.path()}).exitCode, 0);
            return folder / (source == "left" ? "vesk_tl.tvh" : "vesk_tr.tvh");
        }
        if (source == "small-v") {
            // OBJ stores 1 - v: a small v survives only with all seventeen digits.
            HandMesh mesh;
            mesh.vertices = SmallHandVertices();
            // With 2.0e-8, 1 - v is 0.99999998, which rounds to 1 as a float, and v would come
            // back as 0.
            const float smallV[] = {1.2345678e-7f, 3.1e-6f, 9.87654e-5f, 2.0e-8f, 0.0f};
            for (size_t i = 0; i < mesh.vertices.size(); ++i) {
                mesh.vertices[i].uv[1] = smallV[i % 5];
            }
            // Copied after the loop, so that both vertex arrays carry the small v values.
            mesh.restVertices = mesh.vertices;
            mesh.indices = SmallHandIndices();
            Rgba image = PatternImage(5, 4);
            mesh.width = image.width;
            mesh.height = image.height;
            mesh.pixels = image.texels;
            // This branch writes the file without the pack command, so the later comparison sets
            // the tool's output against what SaveCache wrote.
            SaveCache(folder / "first.tvh", mesh);
            return folder / "first.tvh";
        }
        WritePng(folder / "texture.png", PatternImage(5, 4));
        std::string mesh;
        if (source == "obj") {
            mesh = WriteObjFixture(folder, "source", SmallHandMesh(), "texture.png");
        } else {
            GltfOptions options;
            options.binary = source == "glb";
            // A glb gets its picture as PNG bytes through the options.
            if (options.binary) {
                options.imageBytes = EncodePngBytes(PatternImage(5, 4));
            }
            mesh = WriteGltfFixture(folder, "source", SmallHandMesh(), options);
        }
        std::string packed = folder / "first.tvh";
        ToolRun run = RunTool({"pack", mesh, "-o", packed});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return packed;
    }

    ScratchFolder folder;
};

TEST_P(RoundTripTest, PackUnpackPackGivesTheSameBytes) {
    std::string first = FirstPack();
    std::string unpacked = folder / GetParam().through;
    ToolRun unpack = RunTool({"unpack", first, "-o", unpacked});
    ASSERT_EQ(unpack.exitCode, 0) << unpack.err;
    std::string second = folder / "second.tvh";
    ToolRun pack = RunTool({"pack", unpacked, "-o", second});
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    std::vector<uint8_t> firstBytes = ReadBytes(first);
    // The header takes 8 bytes of magic and four 4-byte fields, 24 in all; two empty or
    // header-only files would match and prove nothing.
    ASSERT_GT(firstBytes.size(), 24u);
    // A plain == keeps a failure from printing the contents of both vectors.
    EXPECT_TRUE(firstBytes == ReadBytes(second));
}

// The name field becomes part of the test name, so it must be unique and free of spaces; spaces
// and # belong in through.
INSTANTIATE_TEST_SUITE_P(
    Formats, RoundTripTest,
    ::testing::Values(RoundTripCase{"GltfThroughGltf", "gltf", "hand.gltf"},
                      RoundTripCase{"GltfThroughGlb", "gltf", "hand.glb"},
                      RoundTripCase{"GltfThroughObj", "gltf", "hand.obj"},
                      RoundTripCase{"GlbThroughGltf", "glb", "hand.gltf"},
                      RoundTripCase{"ObjThroughObj", "obj", "hand.obj"},
                      RoundTripCase{"ObjThroughGltf", "obj", "hand.gltf"},
                      RoundTripCase{"GltfThroughSpacedName", "gltf", "my hand #2.gltf"},
                      RoundTripCase{"ObjThroughSpacedName", "obj", "my hand.obj"},
                      RoundTripCase{"LeftSampleThroughGltf", "left", "hand.gltf"},
                      RoundTripCase{"LeftSampleThroughObj", "left", "hand.obj"},
                      RoundTripCase{"RightSampleThroughGlb", "right", "hand.glb"},
                      RoundTripCase{"RightSampleThroughObj", "right", "hand.obj"},
                      RoundTripCase{"SmallVThroughObj", "small-v", "hand.obj"},
                      RoundTripCase{"SmallVThroughGltf", "small-v", "hand.gltf"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
