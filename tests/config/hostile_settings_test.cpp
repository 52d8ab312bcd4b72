#include "config/hand_settings.h"
#include "module/lifecycle.h"
#include "module/module_paths.h"
#include "scenario.h"
#include "timing/arming.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

// Settings files written to break the reader: endless lines, values cut by the
// profile read, every spelling of infinity and not-a-number, exponents far out
// of range, integers beyond 32 bits, text in other encodings, and files that
// cannot be read at all. Each case states the exact value the reader must give.

namespace fs = std::filesystem;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kFloatMax = std::numeric_limits<float>::max();

// A value no case expects: shows a field that the read left alone.
constexpr float kUntouched = 777.25f;

// Ties a key as written in the ini file to the float it ends up in. The member holds the converted
// value, so ScalePercent=150 is expected as 1.5 in Scale.
struct Field {
    const char* key;
    float HandSettings::*member;
};

// Filled, DefaultsWith and ExpectSettings all walk this table. A setting without a row here is
// neither filled with the sentinel nor compared, so a new float setting needs a row to be tested
// at all.
constexpr Field kFields[] = {
    {"ScalePercent", &HandSettings::Scale},
    {"OffsetX", &HandSettings::OffsetX},
    {"OffsetY", &HandSettings::OffsetY},
    {"OffsetZ", &HandSettings::OffsetZ},
    {"RotateX", &HandSettings::RotateX},
    {"RotateY", &HandSettings::RotateY},
    {"RotateZ", &HandSettings::RotateZ},
    {"ThumbAngleOffset", &HandSettings::ThumbAngleOffset},
    {"ThumbOffsetX", &HandSettings::ThumbOffsetX},
    {"ThumbOffsetY", &HandSettings::ThumbOffsetY},
    {"ThumbOffsetZ", &HandSettings::ThumbOffsetZ},
};

HandSettings Filled(float value) {
    HandSettings settings;
    for (const Field& field : kFields) {
        settings.*field.member = value;
    }
    return settings;
}

// The defaults with one key's field set to the value.
HandSettings DefaultsWith(const std::string& key, float value) {
    // The comparison is case-sensitive and a key that matches no row leaves plain defaults, so a
    // misspelt key in a case shows up as a wrong expectation, not as an error here.
    HandSettings settings = kDefaultHandSettings;
    for (const Field& field : kFields) {
        if (key == field.key) {
            settings.*field.member = value;
        }
    }
    return settings;
}

uint32_t Bits(float value) {
    uint32_t bits = 0;
    // Copying the bytes gives the representation without reading a float through an integer
    // pointer, which the language does not allow.
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

std::string Hex(uint32_t bits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", unsigned(bits));
    return text;
}

// The same bits, so that an expected -0 must keep its sign; an expected 0 is
// met by either zero, and an expected NaN by any NaN.
testing::AssertionResult SameFloat(float actual, float expected) {
    // NaN needs its own test because its bit pattern may vary. The last clause applies only when
    // the expected bits are all zero, which is +0: an actual -0 then passes, since -0 == 0. An
    // expected -0 has the bits 0x80000000, skips that clause and is met only by the same bits,
    // which is what ThumbZNegativeTiny relies on.
    if ((std::isnan(actual) && std::isnan(expected)) || Bits(actual) == Bits(expected) ||
        (Bits(expected) == 0 && actual == 0.0f)) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "got " << actual << " (" << Hex(Bits(actual)) << "), expected " << expected << " ("
           << Hex(Bits(expected)) << ")";
}

void ExpectSettings(const HandSettings& actual, const HandSettings& expected) {
    // EXPECT rather than ASSERT, so one run reports each wrong field by its key instead of
    // stopping at the first.
    for (const Field& field : kFields) {
        EXPECT_TRUE(SameFloat(actual.*field.member, expected.*field.member)) << field.key;
    }
}

// SwitchOn compares whole log lines with this text and the next one, so both must match the logged
// message to the last character.
const char kSwitchOffLine[] = "First-person native 60 FPS is disabled in TovarraVRHands.ini.";
// No game runs in a test program: a switch that is on goes on to this line.
const char kNoGameLine[] =
    "First-person 60 FPS was not armed: unsupported Tovarra or TovarraVR build.";

// Shared ground for all the tests here. The module handle and the settings are globals, so each
// test sets them up afresh and must not count on what an earlier one left.
class HostileSettings : public testing::Test {
  protected:
    void SetUp() override {
        RecordLibraryModule(LoadStandInModule(folder.path));
        ASSERT_NE(gLibraryModule, nullptr);
        // The reader has to overwrite each field, even when the file gives nothing. A field it
        // skips keeps 777.25 and fails the comparison with the default.
        gHandSettings = Filled(kUntouched);
    }
    void TearDown() override {
        FreeLibrary(gLibraryModule);
        // The locale belongs to the whole process. HostileValue switches it to German, and without
        // this reset later tests would run with a decimal comma.
        setlocale(LC_ALL, "C");
    }
    void WriteIni(const std::string& bytes) {
        ASSERT_TRUE(WriteFileBytes(folder.IniPath(), bytes));
    }
    // Arms (which reads the timing switch) and tells whether the switch was on.
    bool SwitchOn() {
        // An old log would add its lines to the new one and break the count of exactly one line.
        // Removing a file that does not exist is no error, so the first call works too.
        fs::remove(fs::path(folder.LogPath()));
        // Arming is expected to fail whichever way the switch stands, as no host modules are
        // given. Only the logged reason tells the two apart.
        EXPECT_FALSE(ArmController(HostModules{}));
        std::vector<std::string> lines = ReadLogLines(folder.LogPath());
        EXPECT_EQ(lines.size(), 1u);
        // The size is tested again because EXPECT_EQ does not stop the function, and lines[0] must
        // not be read from an empty list. Any line other than the switch-off one must be
        // kNoGameLine, or the test fails.
        if (lines.size() == 1 && lines[0] == kSwitchOffLine) {
            return false;
        }
        EXPECT_EQ(lines, std::vector<std::string>{kNoGameLine});
        return true;
    }
    ScenarioFolder folder;
};

// One key with one hostile text, read while the process locale writes numbers
// with a comma.
struct ValueCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must differ from the names in the other value tables as well.
    std::string name;
    std::string key;
    std::string text;
    float expected; // of the key's field; kNaN: not a number
};

// GoogleTest finds this overload through the type's namespace and prints the short name; otherwise
// it would dump the raw bytes of the struct in its messages.
void PrintTo(const ValueCase& c, std::ostream* out) {
    *out << c.name;
}

class HostileValue : public HostileSettings, public testing::WithParamInterface<ValueCase> {};

TEST_P(HostileValue, ReadsAsItsDefinedValueAndLeavesTheOtherKeysAtTheirDefaults) {
    const ValueCase& c = GetParam();
    WriteIni("[Hands]\r\n" + c.key + "=" + c.text + "\r\n");
    // Under this locale a locale-aware parser would stop "0.5" at the point and give 0, and would
    // take "1,5" as 1.5. The table expects 0.5 and 1, so both slips would be caught. ASSERT stops
    // the test if the locale is not available, as it would then prove nothing.
    ASSERT_NE(setlocale(LC_ALL, "German"), nullptr);
    ReadHandSettings();
    ExpectSettings(gHandSettings, DefaultsWith(c.key, c.expected));
}

std::string Repeat(char c, size_t count) {
    return std::string(count, c);
}

// Each expectation follows from a 32-bit wrap and then the division. For 99999999999, taking away
// 23 times 4294967296 leaves 1215752191, and a hundredth of that rounds to the float 12157522.
// Reading ends at the first character that is no digit, so "1.5" and "1e3" both give 1 and thus
// 0.01. With 26 zeros "150" still lies within the 29 characters; with 29 zeros none of it does,
// and the result is 0.
std::vector<ValueCase> ScaleCases() {
    // Read as an unsigned 32-bit integer by the platform's profile read, then
    // divided by 100 in single precision.
    return {
        {"MinusOne", "ScalePercent", "-1", 42949672.0f}, // 4294967295 / 100
        {"MostNegative", "ScalePercent", "-2147483648", 21474836.0f},
        {"LargestUnsigned", "ScalePercent", "4294967295", 42949672.0f},
        {"TwoToThe32", "ScalePercent", "4294967296", 0.0f}, // wraps round to 0
        {"TwoToThe32Plus100", "ScalePercent", "4294967396", 1.0f},
        {"ElevenDigits", "ScalePercent", "99999999999", 12157522.0f}, // 1215752191 / 100
        {"Fraction", "ScalePercent", "1.5", 0.01f},
        {"Exponent", "ScalePercent", "1e3", 0.01f},
        {"Hexadecimal", "ScalePercent", "0x96", 1.5f},
        {"Binary", "ScalePercent", "0b11", 0.03f},
        {"Octal", "ScalePercent", "0o17", 0.15f},
        {"PercentSign", "ScalePercent", "150%", 1.5f},
        {"PlusSign", "ScalePercent", "+150", 1.5f},
        {"TwoSigns", "ScalePercent", "--5", 0.0f},
        {"Text", "ScalePercent", "abc", 0.0f},
        {"Empty", "ScalePercent", "", 1.0f}, // an empty integer value is the default
        {"QuotedNumber", "ScalePercent", "\"150\"", 1.5f},
        // The integer read looks at the first 29 characters only.
        {"ZeroPaddedTo29Characters", "ScalePercent", Repeat('0', 26) + "150", 1.5f},
        {"ZeroPaddedTo32Characters", "ScalePercent", Repeat('0', 29) + "150", 0.0f},
        {"NumberThenAHundredThousandSpaces", "ScalePercent",
         "150" + Repeat(' ', 100000) + "percent", 1.5f},
    };
}

std::vector<ValueCase> SpellingCases() {
    // OffsetX and RotateX have no limits, so infinity and NaN come through as they are. The thumb
    // fields are held to 45 either way for the angle and 0.08 for the offsets, so "-1e400" ends at
    // -45. Where a spelling is only partly valid, the valid start counts: "1.#INF" is 1, while
    // "in" has no valid start and is 0.
    return {
        {"LowerNaN", "OffsetX", "nan", kNaN},
        {"UpperNaN", "OffsetX", "NAN", kNaN},
        {"NegativeNaN", "OffsetX", "-nan", kNaN},
        {"NaNWithPayload", "OffsetX", "nan(123)", kNaN},
        {"NaNThenLetters", "OffsetX", "nanny", kNaN},
        {"Inf", "RotateX", "inf", kInf},
        {"UpperInf", "RotateX", "INF", kInf},
        {"PlusInf", "RotateX", "+inf", kInf},
        {"NegativeInfinity", "RotateX", "-Infinity", -kInf},
        {"InfinityMisspelt", "RotateX", "infinit", kInf}, // "inf", then letters
        {"In", "RotateX", "in", 0.0f},
        {"Na", "RotateX", "na", 0.0f},
        {"OldRuntimeInfinity", "RotateX", "1.#INF", 1.0f},
        {"OldRuntimeNaN", "RotateX", "-1.#IND", -1.0f},
        // The thumb clamps: not a number ends at the upper limit.
        {"AngleNaN", "ThumbAngleOffset", "nan", 45.0f},
        {"AngleNegativeNaN", "ThumbAngleOffset", "-nan", 45.0f},
        {"AngleNaNWithPayload", "ThumbAngleOffset", "NAN(ff)", 45.0f},
        {"AngleInf", "ThumbAngleOffset", "inf", 45.0f},
        {"AngleNegativeInf", "ThumbAngleOffset", "-inf", -45.0f},
        {"AngleBeyondFloat", "ThumbAngleOffset", "1e39", 45.0f},
        {"AngleFarBelow", "ThumbAngleOffset", "-1e400", -45.0f},
        {"ThumbXNaN", "ThumbOffsetX", "NaN", 0.08f},
        {"ThumbXBeyondFloat", "ThumbOffsetX", "-1e39", -0.08f},
        {"ThumbYHugeHexadecimal", "ThumbOffsetY", "0x1p99999", 0.08f},
        {"ThumbYNegativeHugeHexadecimal", "ThumbOffsetY", "-0x1p99999", -0.08f},
        {"ThumbZJustBelowTheLimit", "ThumbOffsetZ", "-0.0800001", -0.08f},
        {"ThumbZTiny", "ThumbOffsetZ", "1e-50", 0.0f},
        {"ThumbZNegativeTiny", "ThumbOffsetZ", "-1e-50", -0.0f},
    };
}

std::vector<ValueCase> RangeCases() {
    // The edges are those of float, not double: 1e308 fits a double yet must give infinity.
    // Rounding decides the nearest misses. 3.4028236e38 lies past the halfway point above the
    // largest float, about 3.40282357e38, and becomes infinity. The smallest float is about
    // 1.4e-45, so 1e-45 rounds up to it and 1e-46 down to 0. Mantissa and exponent count together:
    // 0.0001e312 is 1e308.
    return {
        {"BeyondFloat", "OffsetY", "1e308", kInf},
        {"BeyondDouble", "OffsetY", "1e309", kInf},
        {"ExponentOf20Digits", "OffsetY", "1e99999999999999999999", kInf},
        {"NegativeExponentOf20Digits", "OffsetY", "-1e99999999999999999999", -kInf},
        {"TinyExponentOf20Digits", "OffsetY", "1e-99999999999999999999", 0.0f},
        {"ZeroWithAHugeExponent", "OffsetY", "0e99999999999999999999", 0.0f},
        {"SmallMantissaHugeExponent", "OffsetY", "0.0001e312", kInf},
        {"LargeMantissaTinyExponent", "OffsetY", "1000e-330", 0.0f},
        {"LargestFloat", "OffsetY", "3.4028235e38", kFloatMax},
        {"PastTheLargestFloatsRounding", "OffsetY", "3.4028236e38", kInf},
        {"NegativeLargestFloat", "OffsetY", "-3.4028235e38", -kFloatMax},
        {"SmallestNormalFloat", "OffsetY", "1.17549435e-38", std::numeric_limits<float>::min()},
        {"SmallestFloat", "OffsetY", "1e-45", std::numeric_limits<float>::denorm_min()},
        {"BelowTheSmallestFloat", "OffsetY", "1e-46", 0.0f},
    };
}

std::vector<ValueCase> MalformedCases() {
    // The longest valid start of the text is the value, and a part that never completes is
    // dropped: "1e" is 1 and "0x1p" is 1. Hexadecimal exponents are powers of two, so 0x1.8p1 is
    // 1.5 times 2, or 3. A sign must touch its number, which is why "- 5" gives 0. A semicolon
    // after a value starts no comment; it merely ends the number.
    return {
        {"HexadecimalWithExponent", "OffsetZ", "0x1p3", 8.0f},
        {"UpperHexadecimal", "OffsetZ", "0X1P-2", 0.25f},
        {"HexadecimalFraction", "OffsetZ", "0x1.8p1", 3.0f},
        {"HexadecimalPointOnly", "OffsetZ", "0x.8", 0.5f},
        {"HexadecimalExponentWithoutDigits", "OffsetZ", "0x1p", 1.0f},
        {"NegativeHexadecimal", "OffsetZ", "-0x10", -16.0f},
        {"HexadecimalPrefixAlone", "OffsetZ", "0x", 0.0f},
        {"HexadecimalPrefixThenLetter", "OffsetZ", "0xg", 0.0f},
        {"HexadecimalPrefixThenSign", "OffsetZ", "0x-5", 0.0f}, // the 0 before the x
        {"ExponentWithoutDigits", "OffsetZ", "1e", 1.0f},
        {"ExponentSignWithoutDigits", "OffsetZ", "1.5e-", 1.5f},
        {"PointAlone", "OffsetZ", ".", 0.0f},
        {"MinusAlone", "OffsetZ", "-", 0.0f},
        {"PlusAlone", "OffsetZ", "+", 0.0f},
        {"SignThenSpace", "OffsetZ", "- 5", 0.0f},
        {"NegativeFractionWithoutZero", "OffsetZ", "-.5", -0.5f},
        {"TrailingPoint", "OffsetZ", "5.", 5.0f},
        {"DecimalComma", "OffsetZ", "1,5", 1.0f},
        {"GroupedThousands", "OffsetZ", "1 000", 1.0f},
        {"Quoted", "RotateY", "\"0.5\"", 0.5f},
        {"SemicolonAfterTheNumber", "RotateY", "0.5 ; turned", 0.5f},
        {"SpacesAround", "RotateY", "   -0.25   ", -0.25f},
    };
}

// The cases sit on both sides of the cut. "0x", 61 zeros and "1" make 64 characters, so the 1 is
// lost and the value is 0; with 60 zeros it is the 63rd and counts. "0.5", 59 zeros and "e1" keep
// the e but lose its digit, leaving 0.5; with one zero fewer the exponent survives and gives 5.
std::vector<ValueCase> LongCases() {
    // The profile read keeps the first 63 characters of a value.
    return {
        {"TwoHundredThousandSevens", "OffsetZ", Repeat('7', 200000), kInf}, // 63 sevens
        {"ZerosCutBeforeTheLastDigit", "OffsetZ", "0." + Repeat('0', 100000) + "1", 0.0f},
        {"NumberThenAHundredThousandLetters", "OffsetZ", "-0.25" + Repeat('x', 100000), -0.25f},
        {"HexadecimalCutBeforeItsOne", "RotateZ", "0x" + Repeat('0', 61) + "1", 0.0f},
        {"HexadecimalOf63Characters", "RotateZ", "0x" + Repeat('0', 60) + "1", 1.0f},
        {"ExponentCutToItsLetter", "RotateZ", "0.5" + Repeat('0', 59) + "e1", 0.5f},
        {"ExponentOf63Characters", "RotateZ", "0.5" + Repeat('0', 58) + "e1", 5.0f},
    };
}

std::vector<ValueCase> AllValueCases() {
    std::vector<ValueCase> all;
    // A new table of cases has to be named in this list, or its rows are never run.
    for (auto cases :
         {ScaleCases(), SpellingCases(), RangeCases(), MalformedCases(), LongCases()}) {
        all.insert(all.end(), cases.begin(), cases.end());
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Table, HostileValue, testing::ValuesIn(AllValueCases()),
                         [](const testing::TestParamInfo<ValueCase>& info) {
                             return info.param.name;
                         });

TEST_F(HostileSettings, LinesOfHundredsOfThousandsOfCharactersAroundTheKeysAreSkipped) {
    // The decoys would show a line or name handled in pieces: OffsetX=9 stands under a section
    // with a name of 100000 letters, and the long key also carries a 9. Only the three keys under
    // [Hands] may change anything, with 250 percent giving 2.5.
    WriteIni(";" + Repeat('c', 300000) + "\r\n[" + Repeat('S', 100000) + "]\r\nOffsetX=9\r\n" +
             "[Hands]\r\n" + Repeat('k', 100000) + "=9\r\nOffsetY=0.5\r\n;" + Repeat('=', 200000) +
             "\r\nRotateY=12\r\n" + Repeat(' ', 100000) + "\r\nScalePercent=250\r\n");
    ReadHandSettings();
    HandSettings expected = kDefaultHandSettings;
    expected.OffsetY = 0.5f;
    expected.RotateY = 12.0f;
    expected.Scale = 2.5f;
    ExpectSettings(gHandSettings, expected);
}

TEST_F(HostileSettings, OnlyTheFirstHandsSectionAndTheFirstOfATwiceWrittenKeyCount) {
    // Section names match without regard to case, so [hands] is a further repeat and not a section
    // of its own. OffsetY=3 and RotateX=4 are therefore out of reach, and OffsetX stays at the
    // first value, 1.
    WriteIni("[Hands]\r\nOffsetX=1\r\nOffsetX=2\r\n[Hands]\r\nOffsetY=3\r\n"
             "[hands]\r\nRotateX=4\r\n");
    ReadHandSettings();
    ExpectSettings(gHandSettings, DefaultsWith("OffsetX", 1.0f));
}

// The same settings in each encoding a text editor might save. The reader asks
// only for ASCII keys; a value whose number is followed or replaced by other
// characters reads as the number or as 0, and sections and keys with other
// characters are someone else's.
const wchar_t kEncodedIni[] = L"; Einstellungen f\u00fcr die H\u00e4nde \u2014 \u270b\r\n"
                              L"[H\u00e4nde]\r\nScalePercent=300\r\nOffsetX=9\r\n"
                              L"[Hands]\r\nScalePercent=150\r\n"
                              L"OffsetX=0.25\u00e9\r\n"
                              L"OffsetY=-1.5\u221e\r\n"
                              L"RotateX=\u65e5\u672c\r\n"
                              L"RotateY=\u00bd\r\n"
                              L"RotateZ=\uff11\uff12\r\n"
                              L"OffsetZ=\u22125\r\n"
                              L"Gr\u00f6\u00dfe=5\r\n"
                              L"ThumbOffsetX=0.01\u0301\r\n";

// What kEncodedIni must give in each readable encoding. ScalePercent=300 stands under a section
// with another name and must not win over 150. The zeros are set outright because a key that is
// present without a number reads as 0, which is a different rule from taking the default.
HandSettings EncodedIniSettings() {
    HandSettings s = kDefaultHandSettings;
    s.Scale = 1.5f;
    s.OffsetX = 0.25f;
    s.OffsetY = -1.5f;
    s.RotateX = 0.0f;
    s.RotateY = 0.0f;
    s.RotateZ = 0.0f;       // full-width digits are not digits here
    s.OffsetZ = 0.0f;       // nor is the minus sign a sign
    s.ThumbOffsetX = 0.01f; // a combining accent after the number
    return s;
}

std::string Utf16(bool bigEndian) {
    std::string bytes;
    for (const wchar_t* p = kEncodedIni; *p != 0; ++p) {
        // Splits each 16-bit unit into two bytes: the raised hand, 0x270B, gives 0x0B as low and
        // 0x27 as high. ASCII characters get a zero high byte, so the result is full of NULs and
        // must be handled by length. No byte order mark is added here; the cases put it in front
        // where they want one.
        char low = char(*p & 0xFF);
        char high = char(*p >> 8);
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

std::string Utf8() {
    // A length of -1 makes the platform count the terminating NUL too. The buffer needs room for
    // it, and pop_back then drops it so that the file does not end in a NUL.
    int size = WideCharToMultiByte(CP_UTF8, 0, kEncodedIni, -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, kEncodedIni, -1, bytes.data(), size, nullptr, nullptr);
    bytes.pop_back();
    return bytes;
}

struct EncodingCase {
    const char* name;
    std::function<std::string()> bytes;
    // Decides which settings the test expects: those of EncodedIniSettings, or the plain defaults
    // because no section is recognised.
    bool readable; // false: the platform takes it for 8-bit text full of NULs
};

void PrintTo(const EncodingCase& c, std::ostream* out) {
    *out << c.name;
}

class EncodedFile : public HostileSettings, public testing::WithParamInterface<EncodingCase> {};

TEST_P(EncodedFile, ReadsTheNumbersOfTheHandsSectionOrNothing) {
    WriteIni(GetParam().bytes());
    ReadHandSettings();
    ExpectSettings(gHandSettings,
                   GetParam().readable ? EncodedIniSettings() : kDefaultHandSettings);
}

// The two UTF-16 byte orders appear with and without their mark, and only the mark makes them
// readable. UTF-8 reads the same either way, since the section and key names sought are ASCII.
INSTANTIATE_TEST_SUITE_P(
    Encodings, EncodedFile,
    testing::Values(
        EncodingCase{"Utf16LittleEndianWithMark",
                     [] { return std::string("\xFF\xFE") + Utf16(false); }, true},
        EncodingCase{"Utf16BigEndianWithMark", [] { return std::string("\xFE\xFF") + Utf16(true); },
                     true},
        EncodingCase{"Utf8WithMark", [] { return std::string("\xEF\xBB\xBF") + Utf8(); }, true},
        EncodingCase{"Utf8WithoutMark", Utf8, true},
        EncodingCase{"Utf16LittleEndianWithoutMark", [] { return Utf16(false); }, false},
        EncodingCase{"Utf16BigEndianWithoutMark", [] { return Utf16(true); }, false}),
    [](const testing::TestParamInfo<EncodingCase>& info) { return std::string(info.param.name); });

// Settings files that give nothing: every value is its default and the timing
// switch is on. What is left at the path afterwards must be what was there.
struct UnreadableCase {
    const char* name;
    // Puts the file or folder at the ini path. It runs before any handle is taken, as the hold
    // needs something to open.
    std::function<void(const std::wstring& iniPath)> make;
    DWORD heldAccess; // 0: not held open; else held sharing nothing
    // False for files that nothing blocks: a write could succeed there, and the final comparison
    // of bytes would then fail.
    bool triesTheWriteBack;
};

void PrintTo(const UnreadableCase& c, std::ostream* out) {
    *out << c.name;
}

// Differs from the defaults on purpose: a scale of 2 instead of 1 and the switch off instead of
// on. If a read got past the lock, it would show.
const char kGoodIni[] = "[Hands]\r\nScalePercent=200\r\nOffsetX=0.5\r\nThumbOffsetZ=0.02\r\n"
                        "[Timing]\r\nFirstPerson60=0\r\n";

// Another open of the file (or folder) that shares nothing; closed by the result.
std::function<void()> HoldSharingNothing(const std::wstring& path, DWORD access) {
    // A share mode of 0 makes other opens for reading, writing or deleting fail until the handle
    // is closed. FILE_FLAG_BACKUP_SEMANTICS is needed for a folder, which CreateFileW does not
    // open without it.
    HANDLE held = CreateFileW(path.c_str(), access, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    EXPECT_NE(held, INVALID_HANDLE_VALUE);
    // The returned function owns the handle. It must be called exactly once; dropping it uncalled
    // leaves the file locked for the rest of the process.
    return [held] { CloseHandle(held); };
}

class UnreadableIni : public HostileSettings, public testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableIni, GivesEveryDefaultAndTheSwitchOn) {
    const UnreadableCase& c = GetParam();
    c.make(folder.IniPath());
    const bool isFolder = fs::is_directory(fs::path(folder.IniPath()));
    // Read before the hold is taken, because afterwards this open would be refused as well.
    const std::string bytesBefore = isFolder ? "" : ReadFileBytes(folder.IniPath());
    // Does nothing, so that release can be called below whether or not the path was held.
    std::function<void()> release = [] {};
    if (c.heldAccess != 0) {
        release = HoldSharingNothing(folder.IniPath(), c.heldAccess);
    }

    ReadHandSettings();
    ExpectSettings(gHandSettings, kDefaultHandSettings);
    EXPECT_TRUE(SwitchOn());
    if (c.triesTheWriteBack) {
        // Both values lie within the thumb limits of 45 and 0.08, so clamping could not hide them
        // if they were written. The next read must replace them in memory with the defaults, which
        // shows that nothing was stored.
        gHandSettings.ThumbAngleOffset = 12.5f;
        gHandSettings.ThumbOffsetX = 0.03f;
        WriteThumbSettings();
        ReadHandSettings();
        ExpectSettings(gHandSettings, kDefaultHandSettings);
    }
    // The file has to be free again before its bytes can be read for the comparison.
    release();
    // Checked apart from the bytes, since a folder has none to compare: a write must not have
    // replaced the folder with a file.
    EXPECT_EQ(fs::is_directory(fs::path(folder.IniPath())), isFolder);
    if (!isFolder) {
        EXPECT_EQ(ReadFileBytes(folder.IniPath()), bytesBefore) << "the file was changed";
    }
}

void MakeFolder(const std::wstring& ini) {
    // Returns true only if the folder was newly made, so this also confirms that nothing stood at
    // the path before.
    EXPECT_TRUE(fs::create_directory(fs::path(ini)));
}

void WriteGoodIni(const std::wstring& ini) {
    EXPECT_TRUE(WriteFileBytes(ini, kGoodIni));
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableIni,
    testing::Values(UnreadableCase{"AFolder", MakeFolder, 0, true},
                    UnreadableCase{"AFolderHeldOpen", MakeFolder, GENERIC_READ, true},
                    UnreadableCase{"HeldForReading", WriteGoodIni, GENERIC_READ, true},
                    UnreadableCase{"HeldForWriting", WriteGoodIni, GENERIC_WRITE, true},
                    UnreadableCase{"HeldForDeleting", WriteGoodIni, DELETE, true},
                    UnreadableCase{
                        "Empty",
                        [](const std::wstring& ini) { EXPECT_TRUE(WriteFileBytes(ini, "")); }, 0,
                        false},
                    UnreadableCase{"OnlyNulBytes",
                                   [](const std::wstring& ini) {
                                       // The constructor with a count keeps the NULs; a string
                                       // literal would end at the first one.
                                       EXPECT_TRUE(WriteFileBytes(ini, std::string(65536, '\0')));
                                   },
                                   0, false},
                    UnreadableCase{"OnlyBytesAbove127",
                                   [](const std::wstring& ini) {
                                       std::string bytes;
                                       for (int i = 0; i < 65536; ++i) {
                                           // Runs through 0x80 to 0xFF and starts over, 512 times
                                           // in all. No byte is ASCII, so there is no bracket,
                                           // equals sign or line end to find.
                                           bytes.push_back(char(0x80 + i % 128));
                                       }
                                       EXPECT_TRUE(WriteFileBytes(ini, bytes));
                                   },
                                   0, false}),
    [](const testing::TestParamInfo<UnreadableCase>& info) {
        return std::string(info.param.name);
    });

// A file read once and then locked gives the defaults, not what it held before.
TEST_F(HostileSettings, AFileLockedAfterAReadGivesTheDefaultsThenItsValuesAgain) {
    // The first read proves that the file is good, so the defaults seen later can come only from
    // the lock.
    WriteIni(kGoodIni);
    ReadHandSettings();
    EXPECT_EQ(gHandSettings.Scale, 2.0f);
    EXPECT_FALSE(SwitchOn());

    std::function<void()> release = HoldSharingNothing(folder.IniPath(), GENERIC_READ);
    // Without this the fields would still hold the values of the first read, and a reader that
    // skipped a field could go unnoticed where that value equals the default.
    gHandSettings = Filled(kUntouched);
    ReadHandSettings();
    ExpectSettings(gHandSettings, kDefaultHandSettings);
    EXPECT_TRUE(SwitchOn());
    release();

    // Being refused once must not stick: after the release the same file gives its values again,
    // and the switch is off again.
    ReadHandSettings();
    HandSettings expected = kDefaultHandSettings;
    expected.Scale = 2.0f;
    expected.OffsetX = 0.5f;
    expected.ThumbOffsetZ = 0.02f;
    ExpectSettings(gHandSettings, expected);
    EXPECT_FALSE(SwitchOn());
}

// The timing switch, read as an integer by the platform's profile read: 0
// (which text that is not a number also gives) is off, anything else on.
struct SwitchCase {
    std::string name;
    // The whole file, not just the value, so that a case can also vary the section, the key or the
    // number of sections.
    std::string ini;
    bool on;
};

void PrintTo(const SwitchCase& c, std::ostream* out) {
    *out << c.name;
}

class TimingSwitch : public HostileSettings, public testing::WithParamInterface<SwitchCase> {};

TEST_P(TimingSwitch, IsOffOnlyForAZero) {
    WriteIni(GetParam().ini);
    EXPECT_EQ(SwitchOn(), GetParam().on);
}

// Wraps a bare value in the right section and key. Cases about the file's layout build a
// SwitchCase themselves.
SwitchCase Switch(const std::string& name, const std::string& value, bool on) {
    return {name, "[Timing]\r\nFirstPerson60=" + value + "\r\n", on};
}

// Any nonzero integer means on, and so does a missing or empty value, which takes the default. The
// rest follows from the integer read: "0.9" stops at the point and is 0, 4294967296 wraps to 0
// while one more wraps to 1, and "1e9" is 1. Words such as "true" and "on" hold no digits, so they
// read as 0 and turn the switch off. After 29 zeros the 1 is the 30th character and is not seen.
INSTANTIATE_TEST_SUITE_P(
    Values, TimingSwitch,
    testing::Values(
        Switch("Zero", "0", false), Switch("One", "1", true), Switch("Two", "2", true),
        Switch("MinusOne", "-1", true), Switch("Empty", "", true), Switch("TwoZeros", "00", false),
        Switch("MinusZero", "-0", false), Switch("HexadecimalZero", "0x0", false),
        Switch("Hexadecimal", "0x10", true), Switch("BelowOne", "0.9", false),
        Switch("OnePointZero", "1.0", true), Switch("TwoToThe32", "4294967296", false),
        Switch("TwoToThe32PlusOne", "4294967297", true), Switch("True", "true", false),
        Switch("Yes", "yes", false), Switch("On", "on", false), Switch("Exponent", "1e9", true),
        Switch("QuotedZero", "\"0\"", false), Switch("QuotedOne", "\"1\"", true),
        Switch("SpacedZero", "   0   ", false), Switch("FullWidthOne", "\xEF\xBC\x91", false),
        Switch("OneAfter29Zeros", std::string(29, '0') + "1", false),
        Switch("OneThenAHundredThousandSpaces", "1" + std::string(100000, ' ') + "x", true),
        SwitchCase{"LowerCaseSectionAndKey", "[timing]\r\nfirstperson60=0\r\n", false},
        SwitchCase{"OnlyTheFirstSectionCounts",
                   "[Timing]\r\nFirstPerson60=1\r\n[Timing]\r\nFirstPerson60=0\r\n", true},
        SwitchCase{"InTheWrongSection", "[Hands]\r\nFirstPerson60=0\r\n", true},
        SwitchCase{"EmptyFile", "", true}),
    [](const testing::TestParamInfo<SwitchCase>& info) { return info.param.name; });

} // namespace
