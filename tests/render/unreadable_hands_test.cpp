#include "hand_scenario.h"
#include "hands/file_holder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>

// RenderRealHand of the real DLL when a hand file cannot be read: held open by
// another process, turned into a folder, removed or cut short after the library
// has loaded. The renderer's one initialisation logs its single line, draws
// nothing and is never tried again, even once the file is back; the frame-rate
// controller goes on as if nothing had happened.

namespace fs = std::filesystem;

namespace {

const char kLoadLine[] = "Could not load the Vesk hand cache files.";

std::wstring HandPath(HandScenario& s, bool left) {
    return s.folder.DataFolder() + (left ? L"\\vesk_tl.tvh" : L"\\vesk_tr.tvh");
}

// Puts a hand file out of reach and returns the holder that keeps it so, if any.
using Spoil = std::function<std::unique_ptr<FileHolder>(HandScenario& s, const std::wstring&)>;

std::unique_ptr<FileHolder> HeldByAnotherProcess(HandScenario&, const std::wstring& path) {
    auto holder = std::make_unique<FileHolder>(path, GENERIC_READ | GENERIC_WRITE);
    EXPECT_TRUE(holder->holding()) << "the other process could not open the file";
    return holder;
}

std::unique_ptr<FileHolder> ReplacedByAFolder(HandScenario&, const std::wstring& path) {
    EXPECT_TRUE(fs::remove(fs::path(path)));
    EXPECT_TRUE(fs::create_directory(fs::path(path)));
    EXPECT_TRUE(WriteHandFile(path + L"\\vesk_tl.tvh", QuadHand(kLeftHandColors)));
    return nullptr;
}

std::unique_ptr<FileHolder> Removed(HandScenario&, const std::wstring& path) {
    EXPECT_TRUE(fs::remove(fs::path(path)));
    return nullptr;
}

std::unique_ptr<FileHolder> CutShort(HandScenario&, const std::wstring& path) {
    std::string bytes = ReadFileBytes(path);
    EXPECT_TRUE(WriteFileBytes(path, bytes.substr(0, bytes.size() - 1)));
    return nullptr;
}

std::unique_ptr<FileHolder> DataFolderReplacedByAFile(HandScenario& s, const std::wstring&) {
    fs::remove_all(fs::path(s.folder.DataFolder()));
    EXPECT_TRUE(WriteFileBytes(s.folder.DataFolder(), "TVRHAND1"));
    return nullptr;
}

// Both hand files as the scenario wrote them, in a data folder of their own.
void PutTheHandsBack(HandScenario& s) {
    fs::remove_all(fs::path(s.folder.DataFolder()));
    ASSERT_TRUE(fs::create_directory(fs::path(s.folder.DataFolder())));
    ASSERT_TRUE(WriteHandFile(HandPath(s, true), QuadHand(kLeftHandColors)));
    ASSERT_TRUE(WriteHandFile(HandPath(s, false), QuadHand(kRightHandColors)));
}

struct UnreadableCase {
    const char* name;
    bool left; // which file is spoilt
    Spoil spoil;
};

void PrintTo(const UnreadableCase& c, std::ostream* out) {
    *out << c.name;
}

class UnreadableHands : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableHands, LogOneLineDrawNothingAndAreNeverTriedAgain) {
    const UnreadableCase& c = GetParam();
    ScenarioOptions options;
    options.wrapContext = true;
    HandScenario s(options);
    ASSERT_TRUE(s.ready);
    std::unique_ptr<FileHolder> holder = c.spoil(s, HandPath(s, c.left));
    s.scene.Finish();
    const ULONG deviceBefore = RefCount(s.scene.device);

    s.BeginFrame();
    EXPECT_FALSE(s.Draw(true));
    EXPECT_EQ(s.LogLines(), std::vector<std::string>{kLoadLine});
    EXPECT_EQ(s.device->CreationCalls(), 0) << "went on past the hand files";
    EXPECT_EQ(s.device->addRefs, s.device->releases);
    EXPECT_EQ(s.context->totalCalls, 1) << "only GetDevice";
    EXPECT_EQ(s.native.calls, 0);

    // With the files readable again nothing changes: the outcome is final.
    if (holder != nullptr) {
        EXPECT_TRUE(holder->Release());
    }
    ASSERT_NO_FATAL_FAILURE(PutTheHandsBack(s));
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_FALSE(s.Draw(true));
        EXPECT_FALSE(s.Draw(false));
    }
    EXPECT_EQ(s.LogLines(), std::vector<std::string>{kLoadLine});
    EXPECT_EQ(s.device->CreationCalls(), 0) << "retried";
    EXPECT_EQ(s.context->totalCalls, 7) << "only GetDevice, once a call";
    EXPECT_EQ(s.native.calls, 0);
    EXPECT_EQ(CountColor(ReadTarget(s.scene), kClearColor), int(kSceneSize * kSceneSize))
        << "something was drawn";

    s.UnloadLibrary();
    s.scene.Finish();
    EXPECT_EQ(RefCount(s.scene.device), deviceBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableHands,
    ::testing::Values(UnreadableCase{"LeftHeldByAnotherProcess", true, HeldByAnotherProcess},
                      UnreadableCase{"LeftReplacedByAFolder", true, ReplacedByAFolder},
                      UnreadableCase{"LeftCutShort", true, CutShort},
                      UnreadableCase{"RightHeldByAnotherProcess", false, HeldByAnotherProcess},
                      UnreadableCase{"RightReplacedByAFolder", false, ReplacedByAFolder},
                      UnreadableCase{"RightRemoved", false, Removed},
                      UnreadableCase{"RightCutShort", false, CutShort},
                      UnreadableCase{"DataFolderReplacedByAFile", true, DataFolderReplacedByAFile}),
    [](const ::testing::TestParamInfo<UnreadableCase>& info) { return info.param.name; });

// The controller runs on the library's worker, on real time, while the renderer
// fails: it arms, goes to 60 after sustained gameplay and back to 30 for a
// cutscene, with its own lines and nothing else between them.
TEST(UnreadableHands, LeaveTheFrameRateControllerAlone) {
    const std::string armed = "Tovarra II flatscreen adaptive 60 FPS controller armed (native "
                              "type-0 gameplay gate; cutscenes, QTEs, menus, and transitions "
                              "remain native 30).";
    const std::string enabled =
        "Sustained normal flatscreen gameplay detected; native 60 FPS enabled.";
    const std::string disabled = "Adaptive 60 FPS disabled; native 30 FPS restored for the "
                                 "flatscreen camera/loading handoff.";

    std::vector<uint8_t> camera(1024, 0); // the game's CameraCtrl: type 0, no transition
    ScenarioOptions options;
    options.ini = "[Timing]\r\nFirstPerson60=1\r\n"; // the first section is the one read
    HandScenario s(options);
    ASSERT_TRUE(s.ready);
    const TitleRow& row = s.Row();
    auto frameFlags = [&] {
        return std::vector<uint8_t>{*ImageAt(s.game, row.frameFlag1Rva),
                                    *ImageAt(s.game, row.frameFlag2Rva),
                                    *ImageAt(s.game, row.frameFlag3Rva)};
    };
    auto limiterIs = [&](const std::vector<uint8_t>& bytes) {
        return std::vector<uint8_t>(ImageAt(s.game, row.patchRva),
                                    ImageAt(s.game, row.patchRva) + 7) == bytes;
    };
    const std::vector<uint8_t> nops(kLimiterNopBytes.begin(), kLimiterNopBytes.end());
    const std::vector<uint8_t> limiter(row.unpatchedInstruction.begin(),
                                       row.unpatchedInstruction.end());
    auto log = [&] { return s.LogLines(); };

    FileHolder holder(HandPath(s, false), GENERIC_READ);
    ASSERT_TRUE(holder.holding());
    ASSERT_TRUE(WaitFor([&] { return log() == std::vector<std::string>{armed}; }));

    s.BeginFrame();
    EXPECT_FALSE(s.Draw(true));
    EXPECT_FALSE(s.Draw(false));
    EXPECT_EQ(log(), (std::vector<std::string>{armed, kLoadLine}));

    PatchLoadedValue<uint64_t>(s.game, row.cameraControlRva,
                               reinterpret_cast<uint64_t>(camera.data()));
    PatchLoadedValue<uint8_t>(s.core, row.gameplayFlagRva, 1);
    ASSERT_TRUE(WaitFor([&] {
        return frameFlags() == std::vector<uint8_t>{1, 1, 0} && limiterIs(nops);
    }));
    EXPECT_FALSE(s.Draw(true));
    ASSERT_TRUE(WaitFor([&] { return log().size() == 3; }));

    const int32_t cutscene = 1;
    std::memcpy(camera.data() + 4, &cutscene, sizeof cutscene);
    ASSERT_TRUE(WaitFor([&] { return frameFlags() == std::vector<uint8_t>{0, 0, 0}; }));
    ASSERT_TRUE(WaitFor([&] { return log().size() == 4; }));
    EXPECT_FALSE(s.Draw(false));
    EXPECT_EQ(log(), (std::vector<std::string>{armed, kLoadLine, enabled, disabled}));
    EXPECT_EQ(s.native.calls, 0);

    EXPECT_TRUE(holder.Release());
    s.UnloadLibrary();
    EXPECT_EQ(frameFlags(), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_TRUE(limiterIs(limiter)) << "the limiter was not given back at unload";
}

} // namespace
