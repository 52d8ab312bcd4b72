#include "armed_hand_scene.h"
#include "config/hand_settings.h"
#include "module/lifecycle.h"
#include "module/module_paths.h"
#include "scenario.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// The example TovarraVRHands.ini of the release is the defaults: the DLL does
// exactly what it does without a file, and the thumb hotkeys' write-back keeps
// its explanations.

namespace {

std::string ExampleIni() {
    std::string text = ReadFileBytes(TestProgramDirectory() + L"\\example\\TovarraVRHands.ini");
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_FALSE(text.empty()) << "the example INI is missing beside the test program";
    return text;
}

// The keys of one section, in the file's order.
std::vector<std::wstring> Keys(const std::wstring& ini, const wchar_t* section) {
    std::vector<wchar_t> buffer(8192);
    DWORD size = GetPrivateProfileSectionW(section, buffer.data(), DWORD(buffer.size()), ini.c_str());
    std::vector<std::wstring> keys;
    // The section arrives as zero-terminated entries in a row. "OffsetX=0" has 9 characters, so
    // the next entry starts 10 further on. An empty section gives size 0 and no keys.
    for (const wchar_t* entry = buffer.data(); entry < buffer.data() + size && *entry != 0;
         entry += wcslen(entry) + 1) {
        std::wstring line = entry;
        keys.push_back(line.substr(0, line.find(L'=')));
    }
    return keys;
}

// The whole log of a session: the controller arms and reaches 60 FPS, then both
// hands draw once.
std::vector<std::string> SessionLog(const std::string& ini) {
    ArmedHandScene s(ini);
    EXPECT_TRUE(s.ready);
    // The expectation above does not stop the function, so a scene that failed to start returns an
    // empty log here.
    if (!s.ready) {
        return {};
    }
    EXPECT_TRUE(s.WaitForSixty());
    s.BeginFrame();
    EXPECT_TRUE(s.Draw(true));
    EXPECT_TRUE(s.Draw(false));
    EXPECT_GT(s.HandPixels(), 0);
    // The log is read after the unload, so it covers the whole session.
    s.UnloadLibrary();
    return s.Log();
}

TEST(ExampleIni, TheDllLogsTheSameWithItAsWithoutAFile) {
    const std::vector<std::string> none = SessionLog("");
    const std::vector<std::string> example = SessionLog(ExampleIni());
    // Two failed sessions would both be empty and compare equal below; this stops the test first
    // and also makes index 2 valid.
    ASSERT_GE(none.size(), 3u);
    // rfind with position 0 can match only at the start of the line, so this tests a prefix and
    // leaves the rest of the line open.
    EXPECT_EQ(none[0].rfind("Tovarra II flatscreen adaptive 60 FPS controller armed", 0), 0u);
    EXPECT_EQ(none[2].rfind("Vesk hand renderer initialized. ", 0), 0u);
    EXPECT_EQ(example, none);
}

class ExampleIniFile : public testing::Test {
  protected:
    void SetUp() override {
        RecordLibraryModule(LoadStandInModule(folder.path));
        ASSERT_NE(gLibraryModule, nullptr);
        text = ExampleIni();
        ASSERT_TRUE(WriteFileBytes(folder.IniPath(), text));
    }
    // TearDown runs before the fixture's members are destroyed, so the module is released while
    // the folder object still lives.
    void TearDown() override { FreeLibrary(gLibraryModule); }
    ScenarioFolder folder;
    std::string text;
};

TEST_F(ExampleIniFile, ListsEveryKeyAtItsDefault) {
    const std::wstring ini = folder.IniPath();
    EXPECT_EQ(Keys(ini, L"Hands"),
              (std::vector<std::wstring>{L"ScalePercent", L"OffsetX", L"OffsetY", L"OffsetZ",
                                         L"RotateX", L"RotateY", L"RotateZ", L"ThumbAngleOffset",
                                         L"ThumbOffsetX", L"ThumbOffsetY", L"ThumbOffsetZ",
                                         L"LiveTuning", L"PlacementKeys"}));
    EXPECT_EQ(Keys(ini, L"Timing"), (std::vector<std::wstring>{L"FirstPerson60"}));
    wchar_t sections[256] = {};
    DWORD size = GetPrivateProfileSectionNamesW(sections, 256, ini.c_str());
    // The returned size leaves out only the final zero, so each name keeps its own: 5 + 1 + 6 + 1
    // = 13. The explicit length is needed because a plain literal would end at the first zero.
    EXPECT_EQ(std::wstring(sections, size), std::wstring(L"Hands\0Timing\0", 13));

    // Clears what an earlier test may have left, so the comparison sees only what the read
    // produces.
    gHandSettings = HandSettings{};
    ReadHandSettings();
    EXPECT_EQ(std::memcmp(&gHandSettings, &kDefaultHandSettings, sizeof gHandSettings), 0);
    // The fallback 7 is neither 0 nor 1, so a key that is missing cannot pass for its default.
    EXPECT_EQ(GetPrivateProfileIntW(L"Hands", L"LiveTuning", 7, ini.c_str()), 0u);
    EXPECT_FALSE(ReadPlacementKeysSetting());
    EXPECT_EQ(GetPrivateProfileIntW(L"Timing", L"FirstPerson60", 7, ini.c_str()), 1u);
}

// The lines of an INI without blank lines, with the spaces around the first
// '=' of a line taken out: Wine's private-profile write rewrites the whole file
// so (Windows edits the one line in place); comments keep their place and text.
std::vector<std::string> ProfileLines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find("\r\n", start);
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        start = end == std::string::npos ? text.size() : end + 2;
        size_t equals = line.find('=');
        if (equals != std::string::npos) {
            // For "OffsetX = 0" the '=' is at 8, before is 6 and after is 10, which gives
            // "OffsetX=0". A key without a value keeps its bare '='.
            size_t before = line.find_last_not_of(' ', equals - 1);
            size_t after = line.find_first_not_of(' ', equals + 1);
            line = line.substr(0, before == std::string::npos ? 0 : before + 1) + "=" +
                   (after == std::string::npos ? "" : line.substr(after));
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

TEST_F(ExampleIniFile, TheThumbWriteBackChangesOnlyTheFourValues) {
    gHandSettings = kDefaultHandSettings;
    // Four different values, so that a swapped pair of keys would show.
    gHandSettings.ThumbAngleOffset = -12.5f;
    gHandSettings.ThumbOffsetX = 0.0025f;
    gHandSettings.ThumbOffsetY = -0.005f;
    gHandSettings.ThumbOffsetZ = 0.08f;
    WriteThumbSettings();

    std::string expected = text;
    // The search text includes the line end, so "=0" cannot match the start of a longer value such
    // as "=0.5". The angle is expected in short form, the offsets with six decimals.
    for (auto [from, to] : {std::pair{"ThumbAngleOffset=0\r\n", "ThumbAngleOffset=-12.5\r\n"},
                            std::pair{"ThumbOffsetX=0\r\n", "ThumbOffsetX=0.002500\r\n"},
                            std::pair{"ThumbOffsetY=0\r\n", "ThumbOffsetY=-0.005000\r\n"},
                            std::pair{"ThumbOffsetZ=0\r\n", "ThumbOffsetZ=0.080000\r\n"}}) {
        size_t at = expected.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        expected.replace(at, std::strlen(from), to);
    }
    const std::string written = ReadFileBytes(folder.IniPath());
    EXPECT_EQ(ProfileLines(written), ProfileLines(expected))
        << "every comment and every other key keeps its text and place";
    // Holds when the first line feed directly follows a carriage return. With no line break at
    // all, the right side wraps to 0 and the check fails.
    EXPECT_EQ(written.find("\n"), written.find("\r\n") + 1) << "lines end in CR LF";
}

} // namespace
