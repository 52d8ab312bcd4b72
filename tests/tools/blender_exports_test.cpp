// tvh on what Blender itself exports (tests/tools/blender, made by its
// make_fixtures.py): the hand comes out as Blender shows it, or tvh says what
// to do. Every hand is checked by its bounds and by the texture at known
// places: the fingertips are green, the thumb's tip red, the wrist blue (the
// image's top-right, top-left and bottom-left quadrants).
#include "cache_files.h"
#include "image_codecs.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using Colour = std::array<uint8_t, 3>;
constexpr Colour kGreen = {0, 255, 0};
constexpr Colour kRed = {255, 0, 0};
constexpr Colour kBlue = {0, 0, 255};

struct Box {
    float low[3];
    float high[3];
};

// The flat hand in the hand file's frame: Blender's (x, y, z) is (x, -z, y) here.
constexpr Box kFlatHand = {{0.0f, -0.012f, -0.04f}, {0.18f, 0.012f, 0.05f}};
// The fingers curled 90 degrees towards the palm (-y) about the knuckle at x 0.09.
constexpr Box kCurledHand = {{0.0f, -0.09f, -0.04f}, {0.098f, 0.012f, 0.05f}};
// The shape key "Lift" at 0.5 lifts the fingertips 0.02 (its full 0.04 halved).
constexpr Box kLiftedHand = {{0.0f, -0.012f, -0.04f}, {0.18f, 0.028f, 0.05f}};

class BlenderExportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const auto& entry : std::filesystem::directory_iterator(TVH_BLENDER_FIXTURES)) {
            std::filesystem::copy_file(entry.path(), folder / entry.path().filename().string());
        }
    }

    // Packs into vesk_tl.tvh (or `output`) and loads it.
    HandMesh Pack(std::vector<std::string> arguments, const std::string& output = "vesk_tl.tvh") {
        arguments.insert(arguments.begin(), "pack");
        arguments[1] = folder / arguments[1];
        arguments.insert(arguments.end(), {"-o", folder / output});
        last = RunTool(arguments);
        EXPECT_EQ(last.exitCode, 0) << last.err;
        HandMesh mesh;
        EXPECT_TRUE(LoadCache(folder / output, mesh));
        return mesh;
    }

    ScratchFolder folder;
    ToolRun last;
};

// The vertex with the most (sign +1) or least (-1) of one coordinate.
const VertexPT& Extreme(const HandMesh& mesh, int axis, float sign) {
    return *std::max_element(mesh.vertices.begin(), mesh.vertices.end(),
                             [&](const VertexPT& a, const VertexPT& b) {
                                 return sign * a.position[axis] < sign * b.position[axis];
                             });
}

// The texel a texture coordinate names (v = 0 the first row), as the DLL samples it.
Colour TexelAt(const HandMesh& mesh, const float uv[2]) {
    uint32_t column = std::min(static_cast<uint32_t>(uv[0] * mesh.width), mesh.width - 1);
    uint32_t row = std::min(static_cast<uint32_t>(uv[1] * mesh.height), mesh.height - 1);
    const uint8_t* texel = &mesh.pixels[(size_t{row} * mesh.width + column) * 4];
    return {texel[0], texel[1], texel[2]};
}

void ExpectHand(const HandMesh& mesh, const Box& box, float thumbSide = 1.0f) {
    ASSERT_FALSE(mesh.vertices.empty());
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_NEAR(Extreme(mesh, axis, -1.0f).position[axis], box.low[axis], 1e-5) << axis;
        EXPECT_NEAR(Extreme(mesh, axis, 1.0f).position[axis], box.high[axis], 1e-5) << axis;
    }
    // Fingertips: the farthest along x when straight, the lowest when curled.
    const VertexPT& tip = box.low[1] < -0.05f ? Extreme(mesh, 1, -1.0f) : Extreme(mesh, 0, 1.0f);
    EXPECT_EQ(TexelAt(mesh, tip.uv), kGreen) << "fingertip";
    EXPECT_EQ(TexelAt(mesh, Extreme(mesh, 2, thumbSide).uv), kRed) << "thumb";
    EXPECT_EQ(TexelAt(mesh, Extreme(mesh, 0, -1.0f).uv), kBlue) << "wrist";
}

TEST_F(BlenderExportTest, YUpGltfAndObjAreTheHandAsBlenderShowsIt) {
    ExpectHand(Pack({"hand_y_up.glb"}), kFlatHand);
    EXPECT_EQ(last.err, "");
    ExpectHand(Pack({"hand.obj"}), kFlatHand);
    EXPECT_EQ(last.err, "");
}

// The documented --axes example on a Z-up export gives the Y-up export's hand.
TEST_F(BlenderExportTest, AxesExampleTurnsAZUpExportIntoTheYUpOne) {
    HandMesh yUp = Pack({"hand_y_up.glb"});
    HandMesh zUp = Pack({"hand_z_up.glb", "--axes", "x,z,-y"});
    EXPECT_EQ(last.err, "");
    ASSERT_EQ(zUp.vertices.size(), yUp.vertices.size());
    for (size_t i = 0; i < yUp.vertices.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(zUp.vertices[i].position[k], yUp.vertices[i].position[k]) << i;
        }
    }
    ExpectHand(zUp, kFlatHand);
    // The README's line, centimetres and Z-up, as it stands there.
    std::vector<uint8_t> readme = ReadBytes(TVH_SOURCE_DIR "/README.md");
    std::string text(readme.begin(), readme.end());
    std::string line = "tvh pack hand.obj --scale 0.01 --axes x,z,-y -o h.tvh";
    size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos) << "the README's --axes example changed";
    EXPECT_NE(text.substr(at + line.size(), 64).find("Z-up to metres and Y-up"), std::string::npos);
    ExpectHand(Pack({"hand_z_up_cm.obj", "--scale", "0.01", "--axes", "x,z,-y"}), kFlatHand);
    EXPECT_EQ(last.err, "");
    // The help and the error for a bad --axes give the same example.
    EXPECT_NE(RunTool({"pack", "--help"}).out.find("e.g. x,z,-y turns Z-up into Y-up"),
              std::string::npos);
    ToolRun bad = RunTool({"pack", folder / "hand.obj", "--axes", "x,x,y", "-o", folder / "a.tvh"});
    EXPECT_EQ(bad.err, "tvh: --axes \"x,x,y\": name x, y and z once each, optionally signed, "
                       "e.g. x,z,-y (see tvh --help)\n");
    // The example as it once was turns the hand over: the thumb on the other side.
    HandMesh over = Pack({"hand_z_up.glb", "--axes", "x,-z,y"});
    EXPECT_NEAR(Extreme(over, 2, -1.0f).position[2], -0.05f, 1e-6);
}

TEST_F(BlenderExportTest, AHandOnItsSideNamesTheAxesThatLayItFlat) {
    HandMesh mesh = Pack({"hand_z_up.glb"});
    std::vector<std::string> lines = last.errLines();
    ASSERT_EQ(lines.size(), 1u) << last.err;
    EXPECT_EQ(lines[0], "tvh: warning: " + folder / "hand_z_up.glb" +
                            ": the hand lies on its side: it is thinnest along z (0.024; y 0.09), "
                            "a hand file's along y; --axes x,z,-y lays it flat (a guess from its "
                            "extents, 3.75 times thinner along z than along y; a Z-up export, "
                            "such as Blender's with +Y Up off, needs x,z,-y; tvh does not turn "
                            "it)");
    // The geometry is left as it is.
    EXPECT_NEAR(Extreme(mesh, 2, 1.0f).position[2], 0.012f, 1e-6);
    // With --mirror for the right hand the same --axes lays it flat.
    Pack({"hand_z_up.glb", "--mirror"}, "vesk_tr.tvh");
    EXPECT_NE(last.err.find("--axes x,z,-y lays it flat"), std::string::npos) << last.err;
    ExpectHand(Pack({"hand_z_up.glb", "--axes", "x,z,-y", "--mirror"}, "vesk_tr.tvh"),
               {{0.0f, -0.012f, -0.05f}, {0.18f, 0.012f, 0.04f}}, -1.0f);
    EXPECT_EQ(last.err, "");
}

TEST_F(BlenderExportTest, PosedRigPacksAsPosedAndBindPoseAsBound) {
    ExpectHand(Pack({"hand_posed.glb"}), kCurledHand);
    EXPECT_NE(last.out.find("skin 0 \"Rig\": packed as its joints pose it (--bind-pose packs it "
                            "as bound)"),
              std::string::npos)
        << last.out;
    EXPECT_EQ(last.err, "");
    HandMesh bound = Pack({"hand_posed.glb", "--bind-pose"});
    ExpectHand(bound, kFlatHand);
    EXPECT_EQ(last.out.find("skin"), std::string::npos) << last.out;
    // A rig in its rest pose packs exactly as bound.
    Pack({"hand_rig_at_rest.glb", "--bind-pose"}, "bound.tvh");
    Pack({"hand_rig_at_rest.glb"});
    EXPECT_TRUE(ReadBytes(folder / "vesk_tl.tvh") == ReadBytes(folder / "bound.tvh"));
}

TEST_F(BlenderExportTest, ShapeKeysPackAtTheirValues) {
    ExpectHand(Pack({"hand_shape_key.glb"}), kLiftedHand);
    EXPECT_NE(last.out.find("shape keys (morph targets) applied at their weights in the file, in "
                            "1 primitive"),
              std::string::npos)
        << last.out;
    EXPECT_EQ(last.err, "");
    ExpectHand(Pack({"hand_shape_key_animated.glb"}), kLiftedHand);
    EXPECT_EQ(last.err, "tvh: warning: " + folder / "hand_shape_key_animated.glb" +
                            ": animation \"KeyAction\" changes the shape keys' values; tvh packs "
                            "the values stored in the file (Lift 0.5), which Blender writes from "
                            "the first frame unless Animation > Use Current Frame is ticked: "
                            "export with it to pack the values Blender shows (tvh plays no "
                            "animation)\n");
}

// The right hand modelled as one, its palm cut so that vertices lie in both
// thumb regions: its side is told by where its thumb stands out.
constexpr Box kRightHand = {{0.0f, -0.012f, -0.05f}, {0.18f, 0.012f, 0.04f}};

TEST_F(BlenderExportTest, ARightHandPackedAsTheLeftOneIsNamedByItsThumb) {
    HandMesh mesh = Pack({"right_hand.glb"});
    ExpectHand(mesh, kRightHand, -1.0f);
    // Vertices lie in both thumb regions, which alone could not tell the side.
    EXPECT_EQ(last.out.find("left hand (+1): 0 vertices fully, 0 partly"), std::string::npos);
    EXPECT_EQ(last.out.find("right hand (-1): 0 vertices fully, 0 partly"), std::string::npos);
    EXPECT_EQ(last.err, "tvh: warning: " + folder / "right_hand.glb" +
                            ": its thumb lies where a right hand's does (it stands out 0.04 "
                            "towards -z at x 0.045 to 0.0765, the other side 0; sure), but "
                            "vesk_tl.tvh is the left hand: pack it with --mirror, or as "
                            "vesk_tr.tvh\n");
    ExpectHand(Pack({"right_hand.glb"}, "vesk_tr.tvh"), kRightHand, -1.0f);
    EXPECT_EQ(last.err, "");
    ExpectHand(Pack({"right_hand.glb", "--mirror"}), kFlatHand);
    EXPECT_EQ(last.err, "");
}

// tvh info and a hand file a player was sent: the side against its name, and
// the pair.
TEST_F(BlenderExportTest, InfoNamesAHandFileOfTheOtherHandAndAPairOfOneHand) {
    Pack({"right_hand.glb"}, "right.tvh");
    Pack({"hand_y_up.glb"}, "left.tvh");
    std::filesystem::create_directory(folder / "swapped");
    std::filesystem::create_directory(folder / "two");
    std::filesystem::create_directory(folder / "right");
    auto place = [&](const char* from, const std::string& to) {
        std::filesystem::copy_file(folder / from, folder / to);
    };
    place("left.tvh", "swapped/vesk_tr.tvh");
    place("right.tvh", "swapped/vesk_tl.tvh");
    place("right.tvh", "two/vesk_tl.tvh");
    place("right.tvh", "two/vesk_tr.tvh");
    place("left.tvh", "right/vesk_tl.tvh");
    place("right.tvh", "right/vesk_tr.tvh");

    ToolRun swapped = RunTool({"info", folder / "swapped/vesk_tr.tvh"});
    EXPECT_EQ(swapped.exitCode, 1);
    std::vector<std::string> lines = Lines(swapped.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "side: a left hand (its thumb: it stands out 0.04 towards +z at x 0.045 "
                        "to 0.0765, the other side 0; sure)"),
              lines.end())
        << swapped.out;
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "warning: its thumb lies where a left hand's does (it stands out 0.04 "
                        "towards +z at x 0.045 to 0.0765, the other side 0; sure), but "
                        "vesk_tr.tvh is the right hand: the DLL draws it as the wrong hand, its "
                        "thumb settings bending the palm; use it as vesk_tl.tvh, or pack its "
                        "model again with --mirror for this one"),
              lines.end())
        << swapped.out;
    EXPECT_EQ(lines.back(), "0 problems and 1 warning found");

    ToolRun two = RunTool({"info", folder / "two/vesk_tl.tvh", folder / "two/vesk_tr.tvh"});
    EXPECT_EQ(two.exitCode, 1);
    EXPECT_NE(two.out.find("\nwarning: " + folder / "two/vesk_tl.tvh" + " and " +
                           folder / "two/vesk_tr.tvh" + " are both right hands ("),
              std::string::npos)
        << two.out;

    ToolRun right = RunTool({"info", folder / "right/vesk_tl.tvh", folder / "right/vesk_tr.tvh"});
    EXPECT_EQ(right.exitCode, 0) << right.out;
    EXPECT_EQ(right.out.find("warning"), std::string::npos) << right.out;
}

// A posed rig exported with +Y Up off: a fist has no thin extent, but its surface
// faces z; checked as it is packed.
TEST_F(BlenderExportTest, APosedRigOnItsSideIsFoundByWhichWayItsSurfaceFaces) {
    HandMesh onItsSide = Pack({"hand_posed_z_up.glb"});
    EXPECT_NEAR(Extreme(onItsSide, 2, -1.0f).position[2], -0.09f, 1e-5); // fingers curled along -z
    std::vector<std::string> lines = last.errLines();
    ASSERT_EQ(lines.size(), 1u) << last.err;
    EXPECT_EQ(lines[0], "tvh: warning: " + folder / "hand_posed_z_up.glb" +
                            ": the hand lies on its side: most of its surface faces z (37.5%; y "
                            "24.8%), a hand file's faces y, the back of the hand up; --axes "
                            "x,z,-y lays it flat (a guess from which way its surface faces, which "
                            "a posed hand shows when its extents do not; a Z-up export, such as "
                            "Blender's with +Y Up off, needs x,z,-y; tvh does not turn it)");
    ToolRun info = RunTool({"info", folder / "vesk_tl.tvh"});
    EXPECT_EQ(info.exitCode, 1);
    EXPECT_NE(info.out.find("\nwarning: the hand lies on its side: most of its surface faces z"),
              std::string::npos)
        << info.out;
    ExpectHand(Pack({"hand_posed_z_up.glb", "--axes", "x,z,-y"}), kCurledHand);
    EXPECT_EQ(last.err, "");
}

// Blender's defaults (Use Current Frame off) write a keyed pose as the rest pose
// and the animation beside it.
TEST_F(BlenderExportTest, ARigAtItsRestPoseWithAnAnimationNamesUseCurrentFrame) {
    ExpectHand(Pack({"hand_keyed_rest.glb"}), kFlatHand);
    EXPECT_EQ(last.err, "tvh: warning: " + folder / "hand_keyed_rest.glb" +
                            ": the joints of skin 0 \"Rig\" stand at their rest pose, so the hand "
                            "is packed unposed, but the file holds animation \"Curl\", which "
                            "moves them: to pack the pose Blender shows, export with Animation > "
                            "Use Current Frame ticked (tvh plays no animation)\n");
    // The same rig posed and exported with Use Current Frame: no word.
    ExpectHand(Pack({"hand_posed.glb"}), kCurledHand);
    EXPECT_EQ(last.err, "");
    // --animation poses it as the animation does (at its first key by default).
    ExpectHand(Pack({"hand_keyed_rest.glb", "--animation", "Curl"}), kCurledHand);
    EXPECT_EQ(last.err, "");
    EXPECT_NE(last.out.find("--animation Curl: posed as it stands at 0 s\n"), std::string::npos)
        << last.out;
    last = RunTool({"pack", folder / "hand_keyed_rest.glb", "--animation", "Wave", "-o",
                    folder / "other.tvh"});
    EXPECT_EQ(last.exitCode, 1);
    EXPECT_EQ(last.err, "tvh: " + folder / "hand_keyed_rest.glb" +
                            ": has no animation \"Wave\" (it has 0 \"Curl\")\n");
    EXPECT_FALSE(FileExists(folder / "other.tvh"));
}

// "Lift" keyed 0 at frame 1 and 1 at frame 10, exported at frame 10: the file
// holds 0, and the warning says so.
TEST_F(BlenderExportTest, AnAnimatedShapeKeySaysWhatWasPacked) {
    ExpectHand(Pack({"hand_shape_key_frame_10.glb"}), kFlatHand);
    EXPECT_EQ(last.err, "tvh: warning: " + folder / "hand_shape_key_frame_10.glb" +
                            ": animation \"KeyAction\" changes the shape keys' values; tvh packs "
                            "the values stored in the file (Lift 0), which Blender writes from the "
                            "first frame unless Animation > Use Current Frame is ticked: export "
                            "with it to pack the values Blender shows (tvh plays no animation)\n");
    // Blender writes frame F at F / 24 seconds: at frame 10, Lift 1; between the
    // keys, linearly (frame 9 holds 0.9657).
    ExpectHand(Pack({"hand_shape_key_frame_10.glb", "--animation", "KeyAction", "--at", "0.42"}),
               {{0.0f, -0.012f, -0.04f}, {0.18f, 0.048f, 0.05f}});
    EXPECT_EQ(last.err, "");
    HandMesh between =
        Pack({"hand_shape_key_frame_10.glb", "--animation", "KeyAction", "--at", "0.3958333"});
    EXPECT_NEAR(Extreme(between, 1, 1.0f).position[1], 0.008f + 0.04f * (0.9657065f + 1.0f) / 2,
                1e-5);
}

// The hand under an empty 0.3 along X and 0.2 up: far from the origin, and still
// a left hand (no --mirror said).
TEST_F(BlenderExportTest, AParentedHandFarFromTheOriginIsSaidSoAndKeepsItsSide) {
    ExpectHand(Pack({"parented.glb"}), {{0.3f, 0.188f, -0.04f}, {0.48f, 0.212f, 0.05f}});
    EXPECT_EQ(last.err, "tvh: warning: " + folder / "parented.glb" +
                            ": the hand lies 0.354 from the origin, where the DLL holds the "
                            "wrist: in Blender move its wrist to the origin and apply the location "
                            "(Object > Apply > Location), or pack with --center\n");
    ToolRun info = RunTool({"info", folder / "vesk_tl.tvh"});
    EXPECT_NE(info.out.find("\nside: a left hand (its thumb: "), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\nwarning: the hand lies 0.354 from the origin"), std::string::npos)
        << info.out;
    EXPECT_EQ(info.out.find("mirror"), std::string::npos) << info.out;
}

// -o vesk_tl: the DLL loads vesk_tl.tvh only.
TEST_F(BlenderExportTest, AHandFileNamedWithoutItsExtensionIsNamed) {
    ExpectHand(Pack({"hand_y_up.glb"}, "vesk_tl"), kFlatHand);
    EXPECT_EQ(last.err, "tvh: warning: " + folder / "vesk_tl" +
                            ": the DLL loads only vesk_tl.tvh, with that extension; name the file "
                            "vesk_tl.tvh\n");
}

// Refused in Blender's terms, then packed as Blender's fix gives it.
TEST_F(BlenderExportTest, AHiddenObjectAndAMixNodeAreRefusedInBlendersTerms) {
    last = RunTool({"pack", folder / "hand_and_hidden_cube.glb", "-o", folder / "vesk_tl.tvh"});
    EXPECT_EQ(last.exitCode, 1);
    EXPECT_EQ(last.err, "tvh: " + folder / "hand_and_hidden_cube.glb" +
                            ": its primitives have different base-colour textures: material 0 "
                            "\"Skin\" with embedded image 0 of " +
                            folder / "hand_and_hidden_cube.glb" +
                            " (node 0 \"Hand\"), no material with no texture (node 1 \"Cube\"); "
                            "choose one with --material NAME, or in Blender export without the "
                            "other objects (hidden ones are exported too unless Include > Visible "
                            "Objects, or Selected Objects, is ticked)\n");
    ExpectHand(Pack({"hand_and_hidden_cube.glb", "--material", "Skin"}), kFlatHand);

    last = RunTool({"pack", folder / "hand_mix.obj", "-o", folder / "vesk_tl.tvh"});
    EXPECT_EQ(last.exitCode, 1);
    EXPECT_EQ(last.err, "tvh: " + folder / "hand_mix.obj" +
                            ": has no texture of its own (no map_Kd in material \"Tinted\"): "
                            "Blender's OBJ exporter writes the image only when an Image Texture "
                            "node feeds Base Color directly, not through a Mix or other node (bake "
                            "a tint into the image); give one with --texture\n");
    ExpectHand(Pack({"hand_mix.obj", "--texture", folder / "skin.png"}), kFlatHand);
}

// Blender's other formats, by content whatever the name says, and by name.
TEST_F(BlenderExportTest, OtherFormatsAreNamedWithHowToExportGltfOrObj) {
    const std::string advice =
        " and export the hand as glTF 2.0 (File > Export > glTF 2.0 (.glb/.gltf)) or Wavefront "
        "OBJ (File > Export > Wavefront (.obj)); tvh reads .gltf, .glb and .obj\n";
    const std::string imported = "in Blender, import it (File > Import)";
    for (const auto& [file, format, from] : std::vector<std::array<std::string, 3>>{
             {"hand.fbx", "an FBX file (binary)", imported},
             {"hand.blend", "a Blender file (.blend)", "open it in Blender"},
             {"hand.stl", "an STL file (binary)", imported},
             {"hand.ply", "a PLY file", imported},
             {"hand.dae", "a COLLADA file (.dae)", imported}}) {
        std::filesystem::copy_file(folder / file, folder / "renamed.obj",
                                   std::filesystem::copy_options::overwrite_existing);
        for (const std::string& name : {file, std::string("renamed.obj")}) {
            ToolRun run = RunTool({"pack", folder / name, "-o", folder / "vesk_tl.tvh"});
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.err, "tvh: " + folder / name + ": is " + format +
                                   ", which tvh does not read: " + from + advice);
        }
    }
    EXPECT_FALSE(FileExists(folder / "vesk_tl.tvh"));
}

// Unpack writes the texture as packed, the modder's image pixel for pixel, for
// every format, and turns v instead; each packs back to the same file.
TEST_F(BlenderExportTest, UnpackKeepsTheImageAndTurnsTheCoordinates) {
    for (const char* source : {"hand.obj", "hand_y_up.glb"}) {
        HandMesh packed = Pack({source});
        Rgba skin = DecodeImage(folder / "skin.png");
        ASSERT_EQ(packed.pixels, skin.texels) << source;
        std::vector<uint8_t> original = ReadBytes(folder / "vesk_tl.tvh");
        for (const char* output : {"out.gltf", "out.obj", "out.glb"}) {
            ToolRun run = RunTool({"unpack", folder / "vesk_tl.tvh", "-o", folder / output,
                                   "--force"});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            if (std::string(output) != "out.glb") {
                EXPECT_EQ(DecodeImage(folder / "out.png").texels, skin.texels) << output;
            }
            ExpectHand(Pack({output}, "again.tvh"), kFlatHand);
            EXPECT_TRUE(ReadBytes(folder / "again.tvh") == original) << source << " " << output;
        }
        // The modder's own texture given to the unpacked OBJ fits it.
        ExpectHand(Pack({"out.obj", "-t", folder / "skin.png"}, "again.tvh"), kFlatHand);
        EXPECT_TRUE(ReadBytes(folder / "again.tvh") == original) << source;
    }
}

struct MessageCase {
    const char* name;
    std::vector<std::string> arguments; // the model first
    std::function<void(const ScratchFolder&)> prepare;
    int exitCode;
    std::vector<std::string> messages; // every line of standard error, after the model's path
};

void PrintTo(const MessageCase& value, std::ostream* os) {
    *os << value.name;
}

class BlenderMessageTest : public BlenderExportTest,
                           public ::testing::WithParamInterface<MessageCase> {};

TEST_P(BlenderMessageTest, SaysWhatToDoInBlender) {
    const MessageCase& c = GetParam();
    if (c.prepare) {
        c.prepare(folder);
    }
    std::vector<std::string> arguments = {"pack", folder / c.arguments[0]};
    arguments.insert(arguments.end(), c.arguments.begin() + 1, c.arguments.end());
    arguments.insert(arguments.end(), {"-o", folder / "vesk_tl.tvh"});
    ToolRun run = RunTool(arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    std::string expected;
    for (const std::string& message : c.messages) {
        expected += (c.exitCode == 0 ? "tvh: warning: " : "tvh: ") + folder / c.arguments[0] +
                    ": " + message + "\n";
    }
    EXPECT_EQ(run.err, expected);
    EXPECT_EQ(FileExists(folder / "vesk_tl.tvh"), c.exitCode == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Exports, BlenderMessageTest,
    ::testing::Values(
        MessageCase{"NoUvs",
                    {"hand_no_uvs.glb"},
                    nullptr,
                    1,
                    {"a primitive has no texture coordinates (TEXCOORD_0) (mesh 0 \"Hand\", "
                     "primitive 0); in Blender, unwrap the mesh (UV > Smart UV Project) or tick "
                     "the exporter's UVs option (glTF: Data > Mesh > UVs; OBJ: UV Coordinates)"}},
        MessageCase{"ImagesNone",
                    {"hand_no_images.glb"},
                    nullptr,
                    1,
                    {"has no base-colour texture and no image at all (Blender's glTF exporter: "
                     "Data > Material > Images must be Automatic or JPEG, not None); give one with "
                     "--texture"}},
        MessageCase{"ObjTextureMissing",
                    {"hand.obj"},
                    [](const ScratchFolder& f) { std::filesystem::remove(f / "skin.png"); },
                    1,
                    {"material \"Skin\" of \"hand.mtl\" names the texture \"skin.png\", which "
                     "is not there (nor beside the OBJ): copy it beside the OBJ (Blender's OBJ "
                     "exporter: Path Mode Copy); give one with --texture"}},
        MessageCase{"StartupCubeLeftInTheScene",
                    {"hand_and_cube.glb"},
                    nullptr,
                    0,
                    {"node 1 \"Cube\" lies 2.82 from node 0 \"Hand\", the object with the most "
                     "triangles: if it is not part of the hand (Blender's startup cube?), delete "
                     "it in Blender or export only the selected objects",
                     "the hand is 5 across, but the DLL works in metres (a hand is about 0.2): "
                     "try --scale 0.1"}},
        MessageCase{"StartupCubeLeftInTheObj",
                    {"hand_and_cube.obj"},
                    nullptr,
                    0,
                    {"object \"Cube\" lies 2.82 from object \"Hand\", the object with the most "
                     "triangles: if it is not part of the hand (Blender's startup cube?), delete "
                     "it in Blender or export only the selected objects",
                     "the hand is 5 across, but the DLL works in metres (a hand is about 0.2): "
                     "try --scale 0.1"}},
        // The distance counts the --scale given.
        MessageCase{"StartupCubeLeftInTheObjScaled",
                    {"hand_and_cube.obj", "--scale", "0.1"},
                    nullptr,
                    0,
                    {"object \"Cube\" lies 0.282 from object \"Hand\", the object with the most "
                     "triangles: if it is not part of the hand (Blender's startup cube?), delete "
                     "it in Blender or export only the selected objects"}},
        MessageCase{"StartupCubeNearTheHandOnceScaled",
                    {"hand_and_cube.obj", "--scale", "0.02"},
                    nullptr,
                    0,
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
