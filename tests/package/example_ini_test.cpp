#include "armed_hand_scene.h"
#include "config/hand_settings.h"
#include "module/lifecycle.h"
#include "module/module_paths.h"
#include "scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// The example TovarraVRHands.ini of the release is the defaults: the DLL does
// exactly what it does without a file, and every save of the thumb and the
// placement keys keeps its explanations word for word.

namespace {

std::string ExampleIni() {
    std::string text = ReadFileBytes(TestProgramDirectory() + L"\\example\\TovarraVRHands.ini");
    EXPECT_FALSE(text.empty()) << "the example INI is missing beside the test program";
    return text;
}

// The keys of one section, in the file's order.
std::vector<std::wstring> Keys(const std::wstring& ini, const wchar_t* section) {
    std::vector<wchar_t> buffer(8192);
    DWORD size = GetPrivateProfileSectionW(section, buffer.data(), DWORD(buffer.size()), ini.c_str());
    std::vector<std::wstring> keys;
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
    if (!s.ready) {
        return {};
    }
    EXPECT_TRUE(s.WaitForSixty());
    s.BeginFrame();
    EXPECT_TRUE(s.Draw(true));
    EXPECT_TRUE(s.Draw(false));
    EXPECT_GT(s.HandPixels(), 0);
    s.UnloadLibrary();
    return s.Log();
}

TEST(ExampleIni, TheDllLogsTheSameWithItAsWithoutAFile) {
    const std::vector<std::string> none = SessionLog("");
    const std::vector<std::string> example = SessionLog(ExampleIni());
    ASSERT_GE(none.size(), 3u);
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
    EXPECT_EQ(std::wstring(sections, size), std::wstring(L"Hands\0Timing\0", 13));

    gHandSettings = HandSettings{};
    ReadHandSettings();
    EXPECT_EQ(std::memcmp(&gHandSettings, &kDefaultHandSettings, sizeof gHandSettings), 0);
    EXPECT_EQ(GetPrivateProfileIntW(L"Hands", L"LiveTuning", 7, ini.c_str()), 0u);
    EXPECT_FALSE(ReadPlacementKeysSetting());
    EXPECT_EQ(GetPrivateProfileIntW(L"Timing", L"FirstPerson60", 7, ini.c_str()), 1u);
}

// The lines of an INI that are not blank, in order. Wine's private-profile
// write rewrites the whole file without its blank lines and without the spaces
// around the first '=' of each line, comment lines included (Windows documents
// only that the key's value is replaced); the shipped file's words must hold
// either way, so nothing else is taken out.
std::vector<std::string> NonBlankLines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find("\r\n", start);
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        start = end == std::string::npos ? text.size() : end + 2;
        if (line.find_first_not_of(" \t") != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Every save the DLL makes while a game runs: the thumb keys' through the DLL's
// own writer, the placement keys' through the same private-profile call with
// the DLL's formats (six decimals; ScalePercent a whole number).
TEST_F(ExampleIniFile, EverySaveKeepsEveryCommentWordForWord) {
    gHandSettings = kDefaultHandSettings;
    gHandSettings.ThumbAngleOffset = -12.5f;
    gHandSettings.ThumbOffsetX = 0.0025f;
    gHandSettings.ThumbOffsetY = -0.005f;
    gHandSettings.ThumbOffsetZ = 0.08f;
    WriteThumbSettings();
    const std::pair<const wchar_t*, const wchar_t*> placement[] = {
        {L"ScalePercent", L"101"},       {L"OffsetX", L"-0.052500"}, {L"OffsetY", L"0.002500"},
        {L"OffsetZ", L"-0.002500"},      {L"RotateX", L"1.000000"},  {L"RotateY", L"89.000000"},
        {L"RotateZ", L"-1.000000"}};
    for (auto [key, value] : placement) {
        EXPECT_TRUE(WritePrivateProfileStringW(L"Hands", key, value, folder.IniPath().c_str()))
            << key;
    }

    std::string expected = text;
    for (auto [from, to] : {std::pair{"ThumbAngleOffset=0\r\n", "ThumbAngleOffset=-12.5\r\n"},
                            std::pair{"ThumbOffsetX=0\r\n", "ThumbOffsetX=0.002500\r\n"},
                            std::pair{"ThumbOffsetY=0\r\n", "ThumbOffsetY=-0.005000\r\n"},
                            std::pair{"ThumbOffsetZ=0\r\n", "ThumbOffsetZ=0.080000\r\n"},
                            std::pair{"ScalePercent=100\r\n", "ScalePercent=101\r\n"},
                            std::pair{"OffsetX=-0.055\r\n", "OffsetX=-0.052500\r\n"},
                            std::pair{"OffsetY=0\r\n", "OffsetY=0.002500\r\n"},
                            std::pair{"OffsetZ=0\r\n", "OffsetZ=-0.002500\r\n"},
                            std::pair{"RotateX=0\r\n", "RotateX=1.000000\r\n"},
                            std::pair{"RotateY=90\r\n", "RotateY=89.000000\r\n"},
                            std::pair{"RotateZ=0\r\n", "RotateZ=-1.000000\r\n"}}) {
        size_t at = expected.find(std::string("\n") + from);
        ASSERT_NE(at, std::string::npos) << from;
        expected.replace(at + 1, std::strlen(from), to);
    }
    const std::string written = ReadFileBytes(folder.IniPath());
    const std::vector<std::string> lines = NonBlankLines(written);
    const std::vector<std::string> wanted = NonBlankLines(expected);
    // Every comment and every other key keeps its text and its place.
    EXPECT_EQ(lines.size(), wanted.size());
    for (size_t i = 0; i < std::min(lines.size(), wanted.size()); ++i) {
        EXPECT_EQ(lines[i], wanted[i]) << "line " << i + 1 << " of the lines that are not blank";
    }
    EXPECT_EQ(written.find("\n"), written.find("\r\n") + 1) << "lines end in CR LF";
}

} // namespace
