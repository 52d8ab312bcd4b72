/*
 * Runs one scene per refused Direct3D creation and checks drawing, log, controller and reference
 * counts against the outcome the case names. The controller must reach 60 FPS before the fault is
 * set, so its lines come first in the log and the renderer's follow. Six frames of a left and a
 * right draw are made, and the number that succeeded then decides how many renderer lines are
 * expected. Unloading the library comes last, since leftover references can be counted only after
 * it.
 */
#include "armed_hand_scene.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

// Direct3D refusing each object the renderer creates, one at a time, while the
// frame-rate controller runs at 60 FPS in the same process: the renderer logs
// its one line (or none, for the per-draw objects), keeps no reference, and the
// controller's bytes and lines stay as they were.

namespace {

// The failure lines are compared whole, the initialised line only by its beginning.
const char kShadersLine[] = "Could not create the Vesk hand shaders.";
const char kBuffersLine[] = "Could not create the Vesk hand buffers or texture.";
const char kInitializedPrefix[] = "Vesk hand renderer initialized. ";

constexpr int kFrames = 6;

// The outcome selects both the checks in each frame and the lines expected in the log afterwards.
enum class Outcome {
    NeverDraws,     // the one initialisation failed
    FirstLeftFails, // only that draw's own object was refused
    EveryDrawFails, // every draw's own object is refused
    EveryDrawDraws, // the refused object is not needed to draw
};

// A case refuses either one numbered call of `method`, or, with a null method and one flag set,
// each creation of that kind.
struct FaultCase {
    const char* name;
    const char* method; // fails its call number `call`
    // Counted from 1 for each method separately: CreateBuffer call 4 is the right vertex buffer,
    // although textures are created in between.
    int call;
    bool everyConstantBuffer;
    bool everyRasterizerState;
    const char* line; // the renderer's failure line, if any
    Outcome outcome;
};

// GoogleTest finds this overload by argument type and prints the case's name in place of its raw
// bytes.
void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    // Searching backwards from position 0 can match only at the start, so the rest of the text is
    // not scanned.
    return text.rfind(prefix, 0) == 0;
}

// Takes out the palm lines (a heading and four matrix rows, once per side) and
// counts their headings.
std::vector<std::string> WithoutPalmLines(const std::vector<std::string>& lines, int* headings) {
    std::vector<std::string> rest;
    *headings = 0;
    for (const std::string& line : lines) {
        // A heading is counted and dropped, and a row starting with two spaces and a bracket is
        // dropped uncounted, so any other unexpected line stays in the result and fails the
        // comparison.
        if (StartsWith(line, "left palm transform ") || StartsWith(line, "right palm transform ")) {
            ++*headings;
        } else if (!StartsWith(line, "  [")) {
            rest.push_back(line);
        }
    }
    return rest;
}

class RefusedCreation : public testing::TestWithParam<FaultCase> {};

TEST_P(RefusedCreation, LogsItsLineLeaksNothingAndLeavesTheControllerAtSixty) {
    const FaultCase& c = GetParam();
    ArmedHandScene s;
    ASSERT_TRUE(s.ready);
    s.scene.Finish();
    // The baseline is read before the first draw; the count after unloading must come back to it.
    const ULONG deviceRefs = RefCount(s.scene.device);
    ASSERT_TRUE(s.WaitForSixty()) << "log: " << s.Log().size() << " lines";
    ASSERT_EQ(s.Log(), ControllerLines());

    // Set only now, so the scene's own creations and the wait for 60 FPS run without the fault.
    if (c.method != nullptr) {
        s.device->failMethod = c.method;
        s.device->failOnCall = c.call;
    }
    s.device->failConstantBuffers = c.everyConstantBuffer;
    s.device->failRasterizerStates = c.everyRasterizerState;

    int drawn = 0;
    for (int frame = 0; frame < kFrames; ++frame) {
        s.BeginFrame();
        const bool left = s.Draw(true);
        const bool right = s.Draw(false);
        const int handPixels = s.HandPixels();
        switch (c.outcome) {
        case Outcome::NeverDraws:
        case Outcome::EveryDrawFails:
            EXPECT_FALSE(left) << "frame " << frame;
            EXPECT_FALSE(right) << "frame " << frame;
            EXPECT_EQ(handPixels, 0) << "frame " << frame;
            break;
        case Outcome::FirstLeftFails:
            // Only frame 0 loses its left hand. Its right hand still draws, so hand pixels are
            // expected in that frame too.
            EXPECT_EQ(left, frame > 0) << "frame " << frame;
            EXPECT_TRUE(right) << "frame " << frame;
            EXPECT_GT(handPixels, 0) << "frame " << frame;
            break;
        case Outcome::EveryDrawDraws:
            EXPECT_TRUE(left) << "frame " << frame;
            EXPECT_TRUE(right) << "frame " << frame;
            EXPECT_GT(handPixels, 0) << "frame " << frame;
            break;
        }
        // Each successful draw adds 1: over six frames that gives 12 for EveryDrawDraws, 11 for
        // FirstLeftFails and 0 for the other two.
        drawn += left + right;
        EXPECT_EQ(s.NativePixels(), 0) << "the native draw rasterised, frame " << frame;
        EXPECT_TRUE(s.AtSixty()) << "frame " << frame;
    }
    // Without this a case could pass because the renderer never made the call that was to be
    // refused.
    if (c.method != nullptr) {
        EXPECT_GE(s.device->CallCount(c.method), c.call) << "the refused call never came";
    }
    if (c.outcome == Outcome::NeverDraws) {
        // An exact count also shows that creation ended at the refusal: LeftVertexBuffer fails
        // call 2, and after twelve draw attempts the count must still be 2.
        EXPECT_EQ(s.device->CallCount(c.method), c.call) << "the initialisation was retried";
    }
    if (c.outcome == Outcome::NeverDraws || c.outcome == Outcome::EveryDrawFails) {
        EXPECT_EQ(s.native.calls, 0) << "the native routine ran without its correction";
    }

    // The controller's two lines, then the renderer's own.
    std::vector<std::string> lines = s.Log();
    std::vector<std::string> controller = ControllerLines();
    // Must hold before the iterators below step two lines into the log.
    ASSERT_GE(lines.size(), controller.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2), controller);
    int palmHeadings = 0;
    std::vector<std::string> renderer =
        WithoutPalmLines(std::vector<std::string>(lines.begin() + 2, lines.end()), &palmHeadings);
    if (c.outcome == Outcome::NeverDraws) {
        // Only NeverDraws cases carry a line; in the others it is null and could not be made into
        // a string.
        EXPECT_EQ(renderer, std::vector<std::string>{c.line});
        EXPECT_EQ(palmHeadings, 0);
    } else {
        // Expected even when every draw fails: the palm lines depend on a side being tried, not on
        // its draw succeeding.
        EXPECT_EQ(palmHeadings, 2) << "once per side";
        // An ASSERT, because the loop below indexes up to renderer[drawn]. With FirstLeftFails, 11
        // draws give 12 lines, numbered 1 to 11 without a gap for the refused one.
        ASSERT_EQ(renderer.size(), 1u + drawn) << "the initialised line, then one per draw";
        EXPECT_TRUE(StartsWith(renderer[0], kInitializedPrefix)) << renderer[0];
        for (int n = 1; n <= drawn; ++n) {
            EXPECT_TRUE(StartsWith(renderer[n], "draw " + std::to_string(n) + " ")) << renderer[n];
        }
    }

    // The controller goes on as before: while enabled it writes the frame flags
    // on every tick, so a flag the game cleared comes back; nothing more is logged.
    *s.game.GameAt(s.Row().frameFlag1Rva) = 0;
    EXPECT_TRUE(s.WaitForSixty()) << "the worker no longer ticks";
    // Gives the worker time for further ticks, so that a late extra line would show in the
    // comparison of the logs.
    Sleep(50);
    EXPECT_TRUE(s.AtSixty());
    EXPECT_EQ(s.Log(), lines);

    s.UnloadLibrary();
    EXPECT_TRUE(s.GameRestored());
    // Objects still bound to the context keep references to the device, which would be counted as
    // the renderer's.
    s.scene.context->ClearState(); // the native routine's bindings
    s.scene.Finish();
    EXPECT_EQ(RefCount(s.scene.device), deviceRefs) << "a reference of the renderer's stayed";
}

// The CreateBuffer numbers follow the renderer's order of creation: 1 is the shared zero index
// buffer, 2 and 3 the left hand's, 4 and 5 the right hand's, and 6 the first one made for a draw.
// A buffer added or moved in the renderer shifts them.
INSTANTIATE_TEST_SUITE_P(
    EveryCreation, RefusedCreation,
    testing::Values(FaultCase{"VertexShader", "CreateVertexShader", 1, false, false, kShadersLine,
                              Outcome::NeverDraws},
                    FaultCase{"PixelShader", "CreatePixelShader", 1, false, false, kShadersLine,
                              Outcome::NeverDraws},
                    FaultCase{"InputLayout", "CreateInputLayout", 1, false, false, kShadersLine,
                              Outcome::NeverDraws},
                    FaultCase{"Sampler", "CreateSamplerState", 1, false, false, kBuffersLine,
                              Outcome::NeverDraws},
                    FaultCase{"ZeroIndexBuffer", "CreateBuffer", 1, false, false, kBuffersLine,
                              Outcome::NeverDraws},
                    FaultCase{"LeftVertexBuffer", "CreateBuffer", 2, false, false, kBuffersLine,
                              Outcome::NeverDraws},
                    FaultCase{"LeftIndexBuffer", "CreateBuffer", 3, false, false, kBuffersLine,
                              Outcome::NeverDraws},
                    FaultCase{"LeftTexture", "CreateTexture2D", 1, false, false, kBuffersLine,
                              Outcome::NeverDraws},
                    FaultCase{"LeftTextureView", "CreateShaderResourceView", 1, false, false,
                              kBuffersLine, Outcome::NeverDraws},
                    FaultCase{"RightVertexBuffer", "CreateBuffer", 4, false, false, kBuffersLine,
                              Outcome::NeverDraws},
                    FaultCase{"RightIndexBuffer", "CreateBuffer", 5, false, false, kBuffersLine,
                              Outcome::NeverDraws},
                    FaultCase{"RightTexture", "CreateTexture2D", 2, false, false, kBuffersLine,
                              Outcome::NeverDraws},
                    FaultCase{"RightTextureView", "CreateShaderResourceView", 2, false, false,
                              kBuffersLine, Outcome::NeverDraws},
                    FaultCase{"FirstCorrectionBuffer", "CreateBuffer", 6, false, false, nullptr,
                              Outcome::FirstLeftFails},
                    FaultCase{"EveryCorrectionBuffer", nullptr, 0, true, false, nullptr,
                              Outcome::EveryDrawFails},
                    FaultCase{"FirstRasterizerState", "CreateRasterizerState", 1, false, false,
                              nullptr, Outcome::EveryDrawDraws},
                    FaultCase{"EveryRasterizerState", nullptr, 0, false, true, nullptr,
                              Outcome::EveryDrawDraws}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

} // namespace
