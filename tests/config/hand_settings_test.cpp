/*
 * Checks how the hand settings are read from the INI file and written back to it, on real files in
 * a scenario folder. A typical test writes an INI, calls the reader or a writer, then compares the
 * global gHandSettings or the file's content. Reads are covered mainly by a table of texts and
 * results; writes by their exact text, by what they leave alone and by what they report when the
 * system refuses them. The last test does without the fixture and works on a folder handed to it.
 */
#include "config/hand_settings.h"
#include "module/lifecycle.h"
#include "module/module_paths.h"
#include "scenario.h"

#include <algorithm>
#include <string>
#include <cctype>
#include <ostream>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <limits>

namespace {

class SettingsFile : public testing::Test {
  protected:
    void SetUp() override {
        // The readers and writers take no path: the recorded module is what ties them to this
        // folder, so it must be in place before they are called.
        RecordLibraryModule(LoadStandInModule(folder.path));
        ASSERT_NE(gLibraryModule, nullptr);
        // The settings are a global that outlives a test, so each one starts again from the
        // defaults.
        gHandSettings = kDefaultHandSettings;
    }
    void TearDown() override {
        FreeLibrary(gLibraryModule);
        // The locale belongs to the whole process: a test that switched to German must not pass it
        // on to the next.
        setlocale(LC_ALL, "C");
    }
    void WriteIni(const std::string& text) { ASSERT_TRUE(WriteFileBytes(folder.IniPath(), text)); }
    ScenarioFolder folder;
};

// Looks a setting up by its member name, so that tables can name the field they check. The scale
// is found as "Scale", not under its INI key "ScalePercent".
float Field(const HandSettings& s, const std::string& key) {
    const std::pair<const char*, float> fields[] = {
        {"Scale", s.Scale},
        {"OffsetX", s.OffsetX},
        {"OffsetY", s.OffsetY},
        {"OffsetZ", s.OffsetZ},
        {"RotateX", s.RotateX},
        {"RotateY", s.RotateY},
        {"RotateZ", s.RotateZ},
        {"ThumbAngleOffset", s.ThumbAngleOffset},
        {"ThumbOffsetX", s.ThumbOffsetX},
        {"ThumbOffsetY", s.ThumbOffsetY},
        {"ThumbOffsetZ", s.ThumbOffsetZ},
    };
    for (auto& [name, value] : fields) {
        if (key == name) {
            return value;
        }
    }
    // An unknown name fails the test but still returns a number, so the caller's remaining
    // comparisons run.
    ADD_FAILURE() << "no field " << key;
    return 0;
}

// Compares exactly, without a tolerance. A new setting has to be added both here and in Field, or
// a difference in it goes unnoticed.
void ExpectSettingsEqual(const HandSettings& actual, const HandSettings& expected) {
    for (const char* key :
         {"Scale", "OffsetX", "OffsetY", "OffsetZ", "RotateX", "RotateY", "RotateZ",
          "ThumbAngleOffset", "ThumbOffsetX", "ThumbOffsetY", "ThumbOffsetZ"}) {
        EXPECT_EQ(Field(actual, key), Field(expected, key)) << key;
    }
}

} // namespace

TEST_F(SettingsFile, WithoutAFileEveryValueIsItsDefault) {
    // SetUp has already stored the defaults; they are replaced first, so that a read which stored
    // nothing is not taken for one that did.
    gHandSettings = HandSettings{};
    ReadHandSettings();
    ExpectSettingsEqual(gHandSettings, kDefaultHandSettings);
    EXPECT_EQ(gHandSettings.Scale, 1.0f);
    EXPECT_EQ(gHandSettings.OffsetX, -0.055f);
    EXPECT_EQ(gHandSettings.RotateY, 90.0f);
}

// One line of the table below. The key and the field differ for the scale alone: ScalePercent=150
// is checked as Scale 1.5.
struct ValueCase {
    const char* key;
    const char* text; // the value as written in [Hands]
    const char* field;
    float expected; // NaN: expect a NaN
};

// The key and its text, with every character but letters and digits as '_'.
void PrintTo(const ValueCase& c, std::ostream* out) {
    // For example, OffsetY with the text "-1e999" prints as "OffsetY__1e999": one underscore joins
    // the two, the other stands for the minus sign.
    std::string name = std::string(c.key) + "_" + c.text;
    for (char& ch : name) {
        // The cast is needed because isalnum is undefined for a negative char.
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    *out << name;
}

class SettingsValue : public SettingsFile, public testing::WithParamInterface<ValueCase> {};

TEST_P(SettingsValue, ReadsAsExpected) {
    const ValueCase& c = GetParam();
    WriteIni(std::string("[Hands]\r\n") + c.key + "=" + c.text + "\r\n");
    ReadHandSettings();
    float actual = Field(gHandSettings, c.field);
    // A NaN is unequal even to itself, so EXPECT_EQ could not confirm one.
    if (std::isnan(c.expected)) {
        EXPECT_TRUE(std::isnan(actual)) << actual;
    } else {
        EXPECT_EQ(actual, c.expected) << c.key << "=" << c.text;
    }
}

constexpr float kInf = std::numeric_limits<float>::infinity();

// The thumb values are clamped, the angle to 45 either way and the offsets to 0.08, and a NaN
// there becomes the upper limit; the other offsets and rotations keep a NaN or an infinity.
// Reading stops at the first character that does not fit: "45.5 degrees" gives 45.5, "0,05" gives
// 0. A key that is present but empty, or holds no number, reads as 0 and not as its default, as
// RotateY shows. The percent -50 wraps to 4294967246 before it is divided by 100.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsValue,
    testing::Values(
        ValueCase{"ScalePercent", "150", "Scale", 1.5f},
        ValueCase{"ScalePercent", "0", "Scale", 0.0f},
        ValueCase{"ScalePercent", "-50", "Scale", 4294967246.0f / 100.0f}, // read unsigned
        ValueCase{"ThumbAngleOffset", "60", "ThumbAngleOffset", 45.0f},
        ValueCase{"ThumbAngleOffset", "-100", "ThumbAngleOffset", -45.0f},
        ValueCase{"ThumbAngleOffset", "nan", "ThumbAngleOffset", 45.0f},
        ValueCase{"ThumbAngleOffset", "-inf", "ThumbAngleOffset", -45.0f},
        ValueCase{"ThumbAngleOffset", "12.5", "ThumbAngleOffset", 12.5f},
        ValueCase{"ThumbOffsetX", "0.1", "ThumbOffsetX", 0.08f},
        ValueCase{"ThumbOffsetX", "-1", "ThumbOffsetX", -0.08f},
        ValueCase{"ThumbOffsetY", "NaN", "ThumbOffsetY", 0.08f},
        ValueCase{"ThumbOffsetZ", "Infinity", "ThumbOffsetZ", 0.08f},
        ValueCase{"ThumbOffsetZ", "0.08", "ThumbOffsetZ", 0.08f},
        ValueCase{"RotateY", "", "RotateY", 0.0f}, ValueCase{"RotateY", "abc", "RotateY", 0.0f},
        ValueCase{"RotateY", "  45.5 degrees", "RotateY", 45.5f},
        ValueCase{"RotateY", "+-5", "RotateY", 0.0f},
        ValueCase{"OffsetZ", "1e-2", "OffsetZ", 0.01f},
        ValueCase{"OffsetZ", "0,05", "OffsetZ", 0.0f}, ValueCase{"OffsetZ", ".5", "OffsetZ", 0.5f},
        ValueCase{"OffsetY", "1e39", "OffsetY", kInf}, // beyond float: an infinity
        ValueCase{"OffsetY", "-1e999", "OffsetY", -kInf},
        ValueCase{"OffsetY", "1e-999", "OffsetY", 0.0f},
        ValueCase{"OffsetY", "0x10", "OffsetY", 16.0f},
        ValueCase{"OffsetX", "nan", "OffsetX", std::numeric_limits<float>::quiet_NaN()},
        ValueCase{"RotateX", "-12.75", "RotateX", -12.75f}),
    [](const testing::TestParamInfo<ValueCase>& info) {
        // Keys repeat in the table and test names must be unique, so the index leads: the first
        // case is "0_ScalePercent". The text is left out, as a name may hold only letters, digits
        // and underscores.
        return std::to_string(info.index) + "_" + info.param.key;
    });

TEST_F(SettingsFile, ALongValueIsCutToItsFirst63Characters) {
    // 64 characters: "1." and 60 zeros, then "e5". The cut leaves "1.000...0e",
    // which reads as 1; the whole text would read as 100000.
    std::string text = "1." + std::string(60, '0') + "e5";
    ASSERT_EQ(text.size(), 64u);
    // OffsetY gets the same number with one zero fewer: 61 characters and "e5" make 63, so its
    // exponent survives the cut.
    WriteIni("[Hands]\r\nOffsetX=" + text + "\r\nOffsetY=" + text.substr(0, 61) + "e5\r\n");
    ReadHandSettings();
    EXPECT_EQ(gHandSettings.OffsetX, 1.0f);
    EXPECT_EQ(gHandSettings.OffsetY, 100000.0f) << "63 characters are read whole";
}

TEST_F(SettingsFile, ReadsWithAFullStopWhateverTheProcessLocale) {
    ASSERT_NE(setlocale(LC_ALL, "German"), nullptr);
    // A parser that followed the German locale would swap the outcomes: 0.25 would stop at the
    // full stop and give 0, while 0,5 would give 0.5.
    WriteIni("[Hands]\r\nOffsetX=0.25\r\nOffsetY=0,5\r\n");
    ReadHandSettings();
    EXPECT_EQ(gHandSettings.OffsetX, 0.25f);
    EXPECT_EQ(gHandSettings.OffsetY, 0.0f);
    EXPECT_EQ(gHandSettings.RotateY, 90.0f) << "the default text is formatted with a full stop";
}

TEST_F(SettingsFile, WriteBackStoresTheThumbValuesAndKeepsEverythingElse) {
    ASSERT_NE(setlocale(LC_ALL, "German"), nullptr);
    // The comment line, the scale and the other section are there to be found again after the
    // write; ThumbAngleOffset is there to be replaced.
    WriteIni("; tuned by hand\r\n[Hands]\r\nScalePercent=120\r\nThumbAngleOffset=3\r\n"
             "[Timing]\r\nFirstPerson60=0\r\n");
    // The angle is written with one decimal and the offsets with six, so 7.36 is stored as 7.4
    // while 0.0025 keeps its value.
    gHandSettings.ThumbAngleOffset = 7.36f;
    gHandSettings.ThumbOffsetX = 0.0025f;
    gHandSettings.ThumbOffsetY = -0.08f;
    gHandSettings.ThumbOffsetZ = 0.0f;
    WriteThumbSettings();

    wchar_t text[64];
    std::wstring ini = folder.IniPath();
    // The fallback is an empty string, so a key that was never written fails the comparison.
    GetPrivateProfileStringW(L"Hands", L"ThumbAngleOffset", L"", text, 64, ini.c_str());
    EXPECT_STREQ(text, L"7.4");
    GetPrivateProfileStringW(L"Hands", L"ThumbOffsetX", L"", text, 64, ini.c_str());
    EXPECT_STREQ(text, L"0.002500");
    GetPrivateProfileStringW(L"Hands", L"ThumbOffsetY", L"", text, 64, ini.c_str());
    EXPECT_STREQ(text, L"-0.080000");
    GetPrivateProfileStringW(L"Hands", L"ThumbOffsetZ", L"", text, 64, ini.c_str());
    EXPECT_STREQ(text, L"0.000000");
    // Each fallback differs from the value expected, 0 against 120 and 1 against 0, so a lost key
    // cannot pass for a kept one.
    EXPECT_EQ(GetPrivateProfileIntW(L"Hands", L"ScalePercent", 0, ini.c_str()), 120u);
    EXPECT_EQ(GetPrivateProfileIntW(L"Timing", L"FirstPerson60", 1, ini.c_str()), 0u);
    EXPECT_NE(ReadFileBytes(ini).find("; tuned by hand"), std::string::npos);

    // Cleared so that the values below can come only from the file. The angle returns as the
    // rounded 7.4, not as the 7.36 held before the write.
    gHandSettings = HandSettings{};
    ReadHandSettings();
    EXPECT_EQ(gHandSettings.ThumbAngleOffset, 7.4f);
    EXPECT_EQ(gHandSettings.ThumbOffsetX, 0.0025f);
    EXPECT_EQ(gHandSettings.Scale, 1.2f);
}

TEST_F(SettingsFile, WriteBackCreatesTheFileWhenItIsMissing) {
    gHandSettings.ThumbOffsetZ = 0.005f;
    WriteThumbSettings();
    // With the settings cleared, 0.005 can come back only through the new file, and RotateY must
    // still read as its default of 90.
    gHandSettings = HandSettings{};
    ReadHandSettings();
    EXPECT_EQ(gHandSettings.ThumbOffsetZ, 0.005f);
    EXPECT_EQ(gHandSettings.RotateY, 90.0f);
}

namespace {

// A settings file that does not take a write, in the two ways the system
// refuses it: marked read-only (Windows refuses every write; Wine leaves it to
// the Unix write permission, which a process run as root does not need), and
// held open by another program that shares it for reading only (both refuse).
enum class Refusal { ReadOnly, HeldOpen };

// Runs each of its tests once per kind of refusal. A test writes its INI first and calls Refuse
// afterwards, since Refuse needs an existing file and the file takes no write from then on.
class RefusingSettingsFile : public SettingsFile, public testing::WithParamInterface<Refusal> {
  protected:
    void TearDown() override {
        // Both refusals are undone, whichever was in use: an open handle that does not share
        // deletion, or a read-only mark, would keep the file from being deleted.
        if (holder != INVALID_HANDLE_VALUE) {
            CloseHandle(holder);
        }
        SetFileAttributesW(folder.IniPath().c_str(), FILE_ATTRIBUTE_NORMAL);
        SettingsFile::TearDown();
    }
    void Refuse() {
        const std::wstring path = folder.IniPath();
        if (GetParam() == Refusal::HeldOpen) {
            // Sharing for reading lets the tests still compare the file's bytes while a writer is
            // turned away. The handle has to stay open until TearDown.
            holder = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(holder, INVALID_HANDLE_VALUE);
            return;
        }
        ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
        // Opening an existing file for writing changes nothing in it, so this only finds out
        // whether the read-only mark is enforced here.
        HANDLE probe = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe != INVALID_HANDLE_VALUE) {
            CloseHandle(probe);
            GTEST_SKIP() << "this process may write a read-only file here (Wine run as root)";
        }
    }
    // Stays invalid in the read-only case, which tells TearDown that there is nothing to close.
    HANDLE holder = INVALID_HANDLE_VALUE;
};

void PrintTo(Refusal refusal, std::ostream* out) {
    *out << (refusal == Refusal::ReadOnly ? "ReadOnly" : "HeldOpen");
}

// The values differ from those the tests try to write, 0.01 against 0.02 and 120 against 121, so a
// write that got through would show.
const char kRefusingIni[] = "[Hands]\r\nScalePercent=120\r\nThumbOffsetX=0.01\r\n";

TEST_P(RefusingSettingsFile, ThumbWriteBackReportsTheRefusalAndLeavesTheFile) {
    WriteIni(kRefusingIni);
    Refuse();
    // GTEST_SKIP leaves only the function it stands in, so the test itself has to stop here.
    if (IsSkipped()) {
        return;
    }
    gHandSettings.ThumbOffsetX = 0.02f;
    EXPECT_FALSE(WriteThumbSettings());
    EXPECT_EQ(ReadFileBytes(folder.IniPath()), kRefusingIni);
}

TEST_P(RefusingSettingsFile, PlacementWriteBackReportsTheRefusalAndLeavesTheFile) {
    WriteIni(kRefusingIni);
    Refuse();
    if (IsSkipped()) {
        return;
    }
    // OffsetZ is missing from the file and ScalePercent is in it, so both adding a key and
    // replacing one are tried.
    gHandSettings.OffsetZ = 0.0025f;
    EXPECT_FALSE(WritePlacementValue(PlacementValue::OffsetZ));
    gHandSettings.Scale = 1.21f;
    EXPECT_FALSE(WritePlacementValue(PlacementValue::ScalePercent));
    EXPECT_EQ(ReadFileBytes(folder.IniPath()), kRefusingIni);
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusingSettingsFile,
                         testing::Values(Refusal::ReadOnly, Refusal::HeldOpen),
                         [](const testing::TestParamInfo<Refusal>& info) {
                             return info.param == Refusal::ReadOnly ? "ReadOnly" : "HeldOpen";
                         });

// The counterpart of the refusals: a writer that reported failure every time would pass those
// tests but not this one.
TEST_F(SettingsFile, WritesThatReachTheFileAreReportedAsWritten) {
    WriteIni(kRefusingIni);
    gHandSettings.ThumbOffsetX = 0.02f;
    EXPECT_TRUE(WriteThumbSettings());
    gHandSettings.RotateX = -3.0f;
    EXPECT_TRUE(WritePlacementValue(PlacementValue::RotateX));
}

// Each placement value under its own key, the way the thumb offsets are
// written (the scale as a whole percent); nothing else of the file changes.
TEST_F(SettingsFile, APlacementValueIsWrittenAloneUnderItsKey) {
    const struct {
        PlacementValue value;
        const wchar_t* key;
        const wchar_t* text;
    } cases[] = {
        {PlacementValue::ScalePercent, L"ScalePercent", L"121"},
        {PlacementValue::OffsetX, L"OffsetX", L"-0.057500"},
        {PlacementValue::OffsetY, L"OffsetY", L"0.002500"},
        {PlacementValue::OffsetZ, L"OffsetZ", L"-0.002500"},
        {PlacementValue::RotateX, L"RotateX", L"1.000000"},
        {PlacementValue::RotateY, L"RotateY", L"89.000000"},
        {PlacementValue::RotateZ, L"RotateZ", L"-1.000000"},
    };
    // All seven are set at once, and each differs from what the INI holds, so a write that took a
    // neighbour along would change the file visibly.
    gHandSettings.Scale = 1.21f;
    gHandSettings.OffsetX = -0.0575f;
    gHandSettings.OffsetY = 0.0025f;
    gHandSettings.OffsetZ = -0.0025f;
    gHandSettings.RotateX = 1.0f;
    gHandSettings.RotateY = 89.0f;
    gHandSettings.RotateZ = -1.0f;
    const std::string ini = "; mine\r\n[Hands]\r\nOffsetY=0.03\r\nOther=kept\r\n";
    for (const auto& c : cases) {
        // Written anew for each case, so that no key added by an earlier one is left to be
        // counted.
        WriteIni(ini);
        ASSERT_TRUE(WritePlacementValue(c.value));
        wchar_t text[64];
        GetPrivateProfileStringW(L"Hands", c.key, L"", text, 64, folder.IniPath().c_str());
        EXPECT_STREQ(text, c.text);
        std::string after = ReadFileBytes(folder.IniPath());
        EXPECT_NE(after.find("; mine"), std::string::npos) << after;
        EXPECT_NE(after.find("Other=kept"), std::string::npos) << after;
        if (c.value != PlacementValue::OffsetY) {
            EXPECT_NE(after.find("OffsetY=0.03"), std::string::npos) << after;
        }
        // The INI starts with two equals signs. OffsetY replaces its line and leaves two; another
        // value adds one line and makes three. A further key written along would raise the count.
        EXPECT_EQ(std::count(after.begin(), after.end(), '='), c.value == PlacementValue::OffsetY ? 2 : 3)
            << after;
    }
}

TEST_F(SettingsFile, ScalePercentOfGivesBackTheWholePercent) {
    // Many percents have no exact float: 1.01 is stored slightly below its value, so cutting off
    // the fraction instead of rounding could turn 101 into 100.
    for (unsigned percent : {0u, 1u, 99u, 100u, 101u, 130u, 1000u, 65535u, 1000000u}) {
        EXPECT_EQ(ScalePercentOf(static_cast<float>(percent) / 100.0f), percent);
    }
}

TEST_F(SettingsFile, PlacementKeysIsAWholeNumberSwitchOffByDefault) {
    // Both 1 and 2 switch the keys on. A missing key, a text that is no number, and the key under
    // another section all leave them off.
    const struct {
        const char* ini;
        bool on;
    } cases[] = {{"", false},
                 {"[Hands]\r\nPlacementKeys=0\r\n", false},
                 {"[Hands]\r\nPlacementKeys=1\r\n", true},
                 {"[Hands]\r\nPlacementKeys=2\r\n", true},
                 {"[Hands]\r\nPlacementKeys=off\r\n", false},
                 {"[Timing]\r\nPlacementKeys=1\r\n", false}};
    for (const auto& c : cases) {
        WriteIni(c.ini);
        EXPECT_EQ(ReadPlacementKeysSetting(), c.on) << c.ini;
    }
}

} // namespace

namespace {

// Run by read_only_ini_test, which hands over a folder whose INI the system
// refuses to write; disabled elsewhere, where no such folder is given.
TEST(DISABLED_ReadOnlyIniFolder, EveryWriteBackIsReportedAsRefusedAndTheFileStaysAsItWas) {
    const char* folder = std::getenv("TVH_READ_ONLY_INI_FOLDER");
    ASSERT_NE(folder, nullptr) << "run by read_only_ini_test";
    // Each byte becomes one wide character, so the folder's path has to be plain ASCII.
    const std::wstring path(folder, folder + std::strlen(folder));
    const std::wstring ini = path + L"\\TovarraVRHands.ini";
    // This probe must fail: if the file could be opened for writing, the refusals expected below
    // would have no cause.
    HANDLE probe = CreateFileW(ini.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_EQ(probe, INVALID_HANDLE_VALUE) << "the file can be written: the script failed";
    // Without the fixture, the module, the default settings and the clean-up are handled by the
    // test itself.
    RecordLibraryModule(LoadStandInModule(path));
    ASSERT_NE(gLibraryModule, nullptr);
    const std::string before = ReadFileBytes(ini);
    // Two failed reads would both give an empty text and compare equal at the end, so the content
    // must be there first.
    ASSERT_FALSE(before.empty());

    gHandSettings = kDefaultHandSettings;
    ReadHandSettings();
    // Differs from the default of 1, which shows that the settings really come from this INI and
    // that the writes below are aimed at it.
    EXPECT_EQ(gHandSettings.Scale, 1.2f);
    gHandSettings.ThumbOffsetX = 0.02f;
    EXPECT_FALSE(WriteThumbSettings());
    gHandSettings.OffsetZ = 0.0025f;
    EXPECT_FALSE(WritePlacementValue(PlacementValue::OffsetZ));
    gHandSettings.Scale = 1.21f;
    EXPECT_FALSE(WritePlacementValue(PlacementValue::ScalePercent));
    EXPECT_EQ(ReadFileBytes(ini), before);
    FreeLibrary(gLibraryModule);
    // The handle is no longer valid once the module is freed, so the record of it is cleared.
    RecordLibraryModule(nullptr);
}

} // namespace
