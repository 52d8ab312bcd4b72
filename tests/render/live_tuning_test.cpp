/*
 * Runs a HandScenario on real files and judges live tuning by two results: the pixels of a drawn
 * hand and the exact lines added to the log. A test usually calls StartDrawing to get a line count
 * as its baseline, changes the INI or a hand file, then keeps drawing, since reloads happen inside
 * the drawing calls. DrawUntilLogged waits for an expected line; DrawFor lets time pass when
 * nothing, or nothing more, should happen. The tests that count or fail device calls, or check the
 * references on the device, ask for the wrapped device.
 */
#include "hands/file_holder.h"
#include "hand_placement_check.h"
#include "hand_scenario.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

// Live tuning in the real DLL with real files: with [Hands] LiveTuning on, a
// settled edit of the INI or of a hand file is applied by the drawing calls;
// with it off, nothing after the initialisation is looked at.

namespace {

const char kLiveOn[] = "LiveTuning=1\r\n";
const char kFilesReloaded[] = "Vesk hand cache files reloaded.";
// Compared as a whole line by Count and LinesAfter, so the text must match the log to the last
// character.
const char kFilesNotReloaded[] =
    "Could not reload the Vesk hand cache files; the previous hands stay.";
const char kSettingsNotApplied[] =
    "Could not apply the reloaded Vesk hand settings; the previous ones stay.";
const char kReloadedPrefix[] = "Vesk hand settings reloaded.";

inline constexpr HandColors kNewLeftColors{
    {{250, 250, 250, 255}, {20, 120, 90, 255}, {120, 90, 20, 255}, {200, 100, 160, 255}}};

// [Hands] OffsetY=0.01: where every scenario here starts.
HandSettings StartSettings() {
    HandSettings s = kDefaultHandSettings;
    s.OffsetY = 0.01f;
    return s;
}
// Must say the same as StartSettings: one goes into the INI, the other gives the expected pixels.
const char kStartHands[] = "OffsetY=0.01\r\n";

// ScalePercent=120, OffsetY=0.03, RotateZ=15.
HandSettings EditedSettings() {
    // Built from the defaults and not from StartSettings, because WriteIni replaces the whole file
    // and a key that is left out falls back to its default. ScalePercent=120 becomes the factor
    // 1.2.
    HandSettings s = kDefaultHandSettings;
    s.Scale = 1.2f;
    s.OffsetY = 0.03f;
    s.RotateZ = 15.0f;
    return s;
}
const char kEditedHands[] = "ScalePercent=120\r\nOffsetY=0.03\r\nRotateZ=15\r\n";

// Has to repeat the log's number formats, since lines are compared whole. EditedSettings gives
// scale=1.200, a y offset of 0.0300 and a rotation ending in 15.00.
std::string ReloadedLine(const HandSettings& s) {
    char line[300];
    std::snprintf(line, sizeof line,
                  "Vesk hand settings reloaded. scale=%.3f offset=(%.4f, %.4f, %.4f) "
                  "rotation=(%.2f, %.2f, %.2f) thumb=(%.4f, %.4f, %.4f) angle=%.1f",
                  s.Scale, s.OffsetX, s.OffsetY, s.OffsetZ, s.RotateX, s.RotateY, s.RotateZ,
                  s.ThumbOffsetX, s.ThumbOffsetY, s.ThumbOffsetZ, s.ThumbAngleOffset);
    return line;
}

ScenarioOptions Options(bool liveTuning, bool wrap = false) {
    ScenarioOptions options;
    options.ini = std::string("[Hands]\r\n") + (liveTuning ? kLiveOn : "") + kStartHands;
    options.wrapContext = wrap;
    return options;
}

// Always switches live tuning on, even for the test that started with it off. The text in hands
// lands directly under the [Hands] header, so it should hold keys of that section only.
void WriteIni(HandScenario& s, const std::string& hands) {
    ASSERT_TRUE(WriteFileBytes(s.folder.IniPath(),
                               std::string("[Hands]\r\n") + kLiveOn + hands + kTimingOffIni));
}

std::wstring HandPath(HandScenario& s, bool left) {
    return s.folder.DataFolder() + (left ? L"\\vesk_tl.tvh" : L"\\vesk_tr.tvh");
}

Image Frame(HandScenario& s, bool left = true) {
    s.BeginFrame();
    EXPECT_TRUE(s.Draw(left));
    return ReadTarget(s.scene);
}

// Draws both hands for the time given, as a game does.
void DrawFor(HandScenario& s, ULONGLONG ms) {
    // The draws' results are not checked here: the loop is there to give the library its chances
    // to look at the files. The callers' 600 or 900 ms leave ample room for a look every 100 ms
    // and a wait of 250 ms.
    ULONGLONG end = GetTickCount64() + ms;
    while (GetTickCount64() < end) {
        s.BeginFrame();
        s.Draw(true);
        s.Draw(false);
        Sleep(5);
    }
}

int Count(const std::vector<std::string>& lines, const std::string& line) {
    int n = 0;
    for (const std::string& l : lines) {
        n += l == line ? 1 : 0;
    }
    return n;
}

// Draws until the line has been logged once more than now.
bool DrawUntilLogged(HandScenario& s, const std::string& line) {
    // The count is taken on entry, so call this straight after the change, with no draw in
    // between. A line logged before the call would count as old, and the wait would be for a
    // second one.
    const int before = Count(s.LogLines(), line);
    return WaitFor([&] {
        s.BeginFrame();
        s.Draw(true);
        s.Draw(false);
        return Count(s.LogLines(), line) > before;
    });
}

// The lines logged after the first count.
std::vector<std::string> LinesAfter(HandScenario& s, size_t count) {
    // The count is capped at the log's present length, as an iterator past the end would be
    // undefined. With a count of 14 and 16 lines in the log, the last two are returned.
    std::vector<std::string> lines = s.LogLines();
    return std::vector<std::string>(lines.begin() + ptrdiff_t(std::min(count, lines.size())),
                                    lines.end());
}

// Past the twelve logged draws and the controller's arming, which reads the INI
// (the worker arms once the loader lock is free, which a loaded machine can put
// off), so that later lines are the reloads' only.
size_t StartDrawing(HandScenario& s) {
    // Eight frames of two draws make 16, which is past the twelve that are logged.
    for (int i = 0; i < 8; ++i) {
        s.BeginFrame();
        EXPECT_TRUE(s.Draw(true));
        EXPECT_TRUE(s.Draw(false));
    }
    EXPECT_TRUE(
        WaitFor([&] { return Count(ReadLogLines(s.folder.LogPath()), kTimingOffLine) == 1; }));
    return s.LogLines().size();
}

// Both kinds of file are edited at once; the old offset and the old colours in the same picture
// show that neither was read.
TEST(LiveTuningOff, EditsOfTheIniAndOfTheHandFilesAreIgnored) {
    HandScenario s(Options(false));
    ASSERT_TRUE(s.ready);
    const size_t lines = StartDrawing(s);
    WriteIni(s, kEditedHands); // LiveTuning=1 now stands there too: it is not read again
    ASSERT_TRUE(WriteHandFile(HandPath(s, true), QuadHand(kNewLeftColors)));
    DrawFor(s, 900);
    ExpectHandAt(Frame(s), s, StartSettings(), kLeftHandColors);
    EXPECT_EQ(LinesAfter(s, lines), std::vector<std::string>{});
}

TEST(LiveTuningOn, AnEditIsAppliedToThePixelsAndLoggedOnce) {
    HandScenario s(Options(true));
    ASSERT_TRUE(s.ready);
    const size_t lines = StartDrawing(s);
    ExpectHandAt(Frame(s), s, StartSettings(), kLeftHandColors);
    WriteIni(s, kEditedHands);
    ASSERT_TRUE(DrawUntilLogged(s, ReloadedLine(EditedSettings())));
    ExpectHandAt(Frame(s), s, EditedSettings(), kLeftHandColors);
    ExpectHandAt(Frame(s, false), s, EditedSettings(), kRightHandColors);
    // Goes on drawing after the reload, so that a second reload of the same edit would show up as
    // an extra line.
    DrawFor(s, 600);
    EXPECT_EQ(LinesAfter(s, lines), std::vector<std::string>{ReloadedLine(EditedSettings())});
}

TEST(LiveTuningOn, ASaveInTwoStepsGivesOneReloadWithTheFinalValues) {
    HandScenario s(Options(true));
    ASSERT_TRUE(s.ready);
    const size_t lines = StartDrawing(s);
    Sleep(110);
    // The editor's first step: the file cut short. A draw looks at it...
    ASSERT_TRUE(WriteFileBytes(s.folder.IniPath(), "[Hands]\r\nLiveTuning=1\r\nScalePercent=1"));
    // Longer than the 100 ms between two looks, so the next draw is due to look and finds the cut
    // file, whose scale ends in the middle of 120.
    Sleep(110);
    s.BeginFrame();
    s.Draw(true);
    // ...and before it has settled, the second step writes the whole file.
    WriteIni(s, kEditedHands);
    ASSERT_TRUE(DrawUntilLogged(s, ReloadedLine(EditedSettings())));
    DrawFor(s, 600);
    // A reload of the cut file would have logged a line of its own before this one.
    EXPECT_EQ(LinesAfter(s, lines), std::vector<std::string>{ReloadedLine(EditedSettings())});
    ExpectHandAt(Frame(s), s, EditedSettings(), kLeftHandColors);
}

TEST(LiveTuningOn, TheSameValuesWrittenAnotherWayRebuildNothing) {
    HandScenario s(Options(true, true));
    ASSERT_TRUE(s.ready);
    const size_t lines = StartDrawing(s);
    // Counted from the descriptions the wrapped device has recorded, so any vertex buffer made by
    // a rebuild raises the number, even if the hand looks the same afterwards.
    const int vertexBuffers = [&] {
        int n = 0;
        for (const D3D11_BUFFER_DESC& desc : s.device->bufferDescs) {
            n += (desc.BindFlags & D3D11_BIND_VERTEX_BUFFER) != 0 ? 1 : 0;
        }
        return n;
    }();
    // Each value equals the one in use: 1.0e-2 is the 0.01 of the start, and the other keys spell
    // out defaults. Only the bytes of the file differ, which must not be enough for a rebuild.
    WriteIni(s, "; the same hand\r\nScalePercent=100\r\nOffsetY = 1.0e-2\r\nRotateY=90.000\r\n"
                "ThumbOffsetX=0\r\n");
    // No line is expected, so there is nothing to wait for but the time in which a reload would
    // have come.
    DrawFor(s, 900);
    int vertexBuffersNow = 0;
    for (const D3D11_BUFFER_DESC& desc : s.device->bufferDescs) {
        vertexBuffersNow += (desc.BindFlags & D3D11_BIND_VERTEX_BUFFER) != 0 ? 1 : 0;
    }
    EXPECT_EQ(vertexBuffersNow, vertexBuffers) << "rebuilt";
    EXPECT_EQ(LinesAfter(s, lines), std::vector<std::string>{});
    // The watch goes on: a real change after it is applied.
    WriteIni(s, kEditedHands);
    ASSERT_TRUE(DrawUntilLogged(s, ReloadedLine(EditedSettings())));
    EXPECT_EQ(LinesAfter(s, lines), std::vector<std::string>{ReloadedLine(EditedSettings())});
}

TEST(LiveTuningOn, ARemovedIniKeepsTheHandsAndItsReturnIsApplied) {
    HandScenario s(Options(true));
    ASSERT_TRUE(s.ready);
    const size_t lines = StartDrawing(s);
    ASSERT_TRUE(DeleteFileW(s.folder.IniPath().c_str()));
    // Long enough for a missing file to count as settled; the hands must keep the offset from the
    // INI that is gone.
    DrawFor(s, 900);
    ExpectHandAt(Frame(s), s, StartSettings(), kLeftHandColors);
    EXPECT_EQ(LinesAfter(s, lines), std::vector<std::string>{});
    WriteIni(s, kEditedHands);
    ASSERT_TRUE(DrawUntilLogged(s, ReloadedLine(EditedSettings())));
    ExpectHandAt(Frame(s), s, EditedSettings(), kLeftHandColors);
}

// A sync or backup tool may hold the saved file open for a while: read then,
// every value would come back as its default.
TEST(LiveTuningOn, AnIniHeldOpenByAnotherProgramIsAppliedOnceItCanBeRead) {
    HandScenario s(Options(true));
    ASSERT_TRUE(s.ready);
    const size_t lines = StartDrawing(s);
    WriteIni(s, kEditedHands);
    // Taken before any draw has followed the write, so the library has had no chance to read the
    // edit before the file is held.
    FileHolder holder(s.folder.IniPath(), GENERIC_READ | GENERIC_WRITE);
    ASSERT_TRUE(holder.holding());
    DrawFor(s, 900);
    ExpectHandAt(Frame(s), s, StartSettings(), kLeftHandColors);
    EXPECT_EQ(LinesAfter(s, lines), std::vector<std::string>{});
    // The file is not written again: the edit made before the hold must still be remembered and
    // applied.
    ASSERT_TRUE(holder.Release());
    ASSERT_TRUE(DrawUntilLogged(s, ReloadedLine(EditedSettings())));
    ExpectHandAt(Frame(s), s, EditedSettings(), kLeftHandColors);
    EXPECT_EQ(LinesAfter(s, lines), std::vector<std::string>{ReloadedLine(EditedSettings())});
}

TEST(LiveTuningOn, AReplacedHandFileIsDrawnAndTheOtherHandStays) {
    HandScenario s(Options(true));
    ASSERT_TRUE(s.ready);
    const size_t lines = StartDrawing(s);
    ASSERT_TRUE(WriteHandFile(HandPath(s, true), QuadHand(kNewLeftColors)));
    ASSERT_TRUE(DrawUntilLogged(s, kFilesReloaded));
    ExpectHandAt(Frame(s), s, StartSettings(), kNewLeftColors);
    ExpectHandAt(Frame(s, false), s, StartSettings(), kRightHandColors);
    DrawFor(s, 600);
    EXPECT_EQ(LinesAfter(s, lines), std::vector<std::string>{kFilesReloaded});
}

TEST(LiveTuningOn, ABrokenHandFileKeepsTheOldHandsWithOneLineAndItsFixIsLoaded) {
    HandScenario s(Options(true));
    ASSERT_TRUE(s.ready);
    const size_t lines = StartDrawing(s);
    ASSERT_TRUE(WriteFileBytes(HandPath(s, true), "not a hand file"));
    ASSERT_TRUE(DrawUntilLogged(s, kFilesNotReloaded));
    // The broken file stays in place for many more looks; it must be reported once and not again
    // at each of them.
    DrawFor(s, 900);
    ExpectHandAt(Frame(s), s, StartSettings(), kLeftHandColors);
    ExpectHandAt(Frame(s, false), s, StartSettings(), kRightHandColors);
    EXPECT_EQ(LinesAfter(s, lines), std::vector<std::string>{kFilesNotReloaded});

    ASSERT_TRUE(WriteHandFile(HandPath(s, true), QuadHand(kNewLeftColors)));
    ASSERT_TRUE(DrawUntilLogged(s, kFilesReloaded));
    ExpectHandAt(Frame(s), s, StartSettings(), kNewLeftColors);
    EXPECT_EQ(LinesAfter(s, lines), (std::vector<std::string>{kFilesNotReloaded, kFilesReloaded}));
}

TEST(LiveTuningOn, AVertexBufferThatCannotBeMadeKeepsThePreviousSettings) {
    HandScenario s(Options(true, true));
    ASSERT_TRUE(s.ready);
    const size_t lines = StartDrawing(s);
    // Set only after StartDrawing, so that the first hands have their buffers and only the rebuild
    // fails.
    s.device->failVertexBuffers = true;
    WriteIni(s, kEditedHands);
    ASSERT_TRUE(DrawUntilLogged(s, kSettingsNotApplied));
    ExpectHandAt(Frame(s), s, StartSettings(), kLeftHandColors);
    EXPECT_EQ(LinesAfter(s, lines), std::vector<std::string>{kSettingsNotApplied});

    // The values in memory are the previous ones too: the same file written
    // again differs from them and is applied once buffers can be made.
    s.device->failVertexBuffers = false;
    WriteIni(s, kEditedHands);
    ASSERT_TRUE(DrawUntilLogged(s, ReloadedLine(EditedSettings())));
    ExpectHandAt(Frame(s), s, EditedSettings(), kLeftHandColors);
}

TEST(LiveTuningOn, HandObjectsThatCannotBeMadeKeepTheOldHandsAndLeakNothing) {
    HandScenario s(Options(true, true));
    ASSERT_TRUE(s.ready);
    s.scene.Finish();
    // Taken before the first draw of the test; after the unload the count has to be back at this
    // number.
    const ULONG deviceBefore = RefCount(s.scene.device);
    const size_t lines = StartDrawing(s);
    // The new right hand's texture: the new left hand's objects exist by then.
    s.device->failMethod = "CreateTexture2D";
    // With n calls made so far, call n + 1 makes the left hand's texture and call n + 2, the right
    // hand's, fails. A reload makes both hands anew, although only the left file has changed.
    s.device->failOnCall = s.device->CallCount("CreateTexture2D") + 2;
    ASSERT_TRUE(WriteHandFile(HandPath(s, true), QuadHand(kNewLeftColors)));
    ASSERT_TRUE(DrawUntilLogged(s, kFilesNotReloaded));
    DrawFor(s, 600);
    // The failing call is also the last one: the unchanged file is not tried again during the 600
    // ms.
    EXPECT_EQ(s.device->CallCount("CreateTexture2D"), s.device->failOnCall);
    ExpectHandAt(Frame(s), s, StartSettings(), kLeftHandColors);
    EXPECT_EQ(LinesAfter(s, lines), std::vector<std::string>{kFilesNotReloaded});
    s.UnloadLibrary();
    // Objects still bound to the context stay alive and hold the device, so the bindings are
    // cleared before the references are counted.
    s.scene.context->ClearState();
    s.scene.Finish();
    EXPECT_EQ(RefCount(s.scene.device), deviceBefore) << "the new hand's objects leaked";
}

TEST(LiveTuningOn, TheUnloadAfterReloadsLeavesNoReferenceOnTheDevice) {
    HandScenario s(Options(true, true));
    ASSERT_TRUE(s.ready);
    s.scene.Finish();
    const ULONG deviceBefore = RefCount(s.scene.device);
    StartDrawing(s);
    // Rounds 0 and 2 write the new colours and the edited settings, round 1 the old ones. Every
    // write therefore changes something and logs its line, and the last round leaves the new state
    // that is checked below.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(WriteHandFile(HandPath(s, true),
                                  QuadHand(round % 2 == 0 ? kNewLeftColors : kLeftHandColors)));
        ASSERT_TRUE(DrawUntilLogged(s, kFilesReloaded));
        WriteIni(s, round % 2 == 0 ? kEditedHands : kStartHands);
        ASSERT_TRUE(
            DrawUntilLogged(s, ReloadedLine(round % 2 == 0 ? EditedSettings() : StartSettings())));
    }
    ExpectHandAt(Frame(s), s, EditedSettings(), kNewLeftColors);
    s.UnloadLibrary();
    s.scene.context->ClearState();
    s.scene.Finish();
    EXPECT_EQ(RefCount(s.scene.device), deviceBefore);
    // The wrapper's own tally: each reference taken on it has been given back, whatever the real
    // device's count says.
    EXPECT_EQ(s.device->addRefs, s.device->releases);
}

} // namespace
