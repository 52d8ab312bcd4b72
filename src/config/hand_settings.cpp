/*
 * Keeps the hand settings in one shared structure and moves them between it and the Hands section
 * of an ini file in the module's directory. ReadHandSettings fills the structure; the write
 * functions take their values from it, so a caller changes the field first and then writes.
 * Numbers pass through the classic-locale formatter and parser in both directions, so the decimal
 * sign does not depend on the user's locale. The two on/off settings bypass the structure and are
 * read from the file at each call.
 */
#include "config/hand_settings.h"

#include "config/classic_number.h"
#include "module/classic_format.h"
#include "module/module_paths.h"

#include <windows.h>

#include <cmath>
#include <cstring>

// Starts with the defaults, so it holds usable values even before the first read.
HandSettings gHandSettings = kDefaultHandSettings;

namespace {

constexpr const wchar_t* kHandsSection = L"Hands";
// In characters, terminator included, so a value keeps at most 63. Both buffers handed to
// ReadFloatSetting must have this size.
constexpr DWORD kTextCapacity = 64;

// v = (v < upper) ? v : upper, then v = (v > lower) ? v : lower: in this order a
// value that is not a number ends at the upper limit.
float Clamp(float v, float upper) {
    v = (v < upper) ? v : upper;
    v = (v > -upper) ? v : -upper;
    return v;
}

// Filling with zeros first supplies the terminator, which wstring::copy does not write.
void CopyText(wchar_t* buffer, const std::wstring& text) {
    std::memset(buffer, 0, kTextCapacity * sizeof(wchar_t));
    text.copy(buffer, kTextCapacity - 1);
}

// The default goes in as text, so a missing key takes the same path as a present one and is
// rounded to six decimals: 0.1234567 comes back as 0.123457. A key whose text is not a number
// gives 0, not the default. Both buffers are scratch space that each call overwrites.
float ReadFloatSetting(const std::wstring& path, const wchar_t* key, float defaultValue,
                       wchar_t* value, wchar_t* defaultText) {
    CopyText(defaultText, FixedClassicW(defaultValue, 6));
    GetPrivateProfileStringW(kHandsSection, key, defaultText, value, kTextCapacity, path.c_str());
    return static_cast<float>(ParseClassicDouble(value));
}

// WritePrivateProfileStringW answers zero when the value did not reach the file
// (a read-only file, one held open by a program that lets nobody write, a
// missing file in a folder where it cannot be made, a full disk).
bool WriteHandsText(const std::wstring& path, const wchar_t* key, const std::wstring& text) {
    return WritePrivateProfileStringW(kHandsSection, key, text.c_str(), path.c_str()) != FALSE;
}

} // namespace

std::wstring GetSettingsFilePath() {
    // The full path is needed: the profile functions look for a bare file name in the Windows
    // directory.
    return GetModuleDirectory() + L"\\TovarraVRHands.ini";
}

void ReadHandSettings() {
    std::wstring path = GetSettingsFilePath();
    // A whole percentage, so 85 becomes a scale of 0.85 and a missing key gives 1.0.
    UINT percent = GetPrivateProfileIntW(kHandsSection, L"ScalePercent", 100, path.c_str());
    gHandSettings.Scale = static_cast<float>(percent) / 100.0f;

    wchar_t value[kTextCapacity] = {};
    wchar_t defaultText[kTextCapacity] = {};
    const HandSettings& d = kDefaultHandSettings;
    HandSettings& s = gHandSettings;
    s.OffsetX = ReadFloatSetting(path, L"OffsetX", d.OffsetX, value, defaultText);
    s.OffsetY = ReadFloatSetting(path, L"OffsetY", d.OffsetY, value, defaultText);
    s.OffsetZ = ReadFloatSetting(path, L"OffsetZ", d.OffsetZ, value, defaultText);
    s.RotateX = ReadFloatSetting(path, L"RotateX", d.RotateX, value, defaultText);
    s.RotateY = ReadFloatSetting(path, L"RotateY", d.RotateY, value, defaultText);
    s.RotateZ = ReadFloatSetting(path, L"RotateZ", d.RotateZ, value, defaultText);
    // Only the four thumb values are limited; offsets and rotations are taken as the file gives
    // them.
    s.ThumbAngleOffset =
        Clamp(ReadFloatSetting(path, L"ThumbAngleOffset", d.ThumbAngleOffset, value, defaultText),
              kThumbAngleLimit);
    s.ThumbOffsetX =
        Clamp(ReadFloatSetting(path, L"ThumbOffsetX", d.ThumbOffsetX, value, defaultText),
              kThumbOffsetLimit);
    s.ThumbOffsetY =
        Clamp(ReadFloatSetting(path, L"ThumbOffsetY", d.ThumbOffsetY, value, defaultText),
              kThumbOffsetLimit);
    s.ThumbOffsetZ =
        Clamp(ReadFloatSetting(path, L"ThumbOffsetZ", d.ThumbOffsetZ, value, defaultText),
              kThumbOffsetLimit);
}

bool WriteThumbSettings() {
    std::wstring path = GetSettingsFilePath();
    const HandSettings& s = gHandSettings;
    // Each value is tried, so that one refused write costs no other.
    bool written = WriteHandsText(path, L"ThumbAngleOffset", FixedClassicW(s.ThumbAngleOffset, 1));
    // Unlike &&, &= evaluates its right side even after a failure, and the result is true only if
    // all four writes succeeded.
    written &= WriteHandsText(path, L"ThumbOffsetX", FixedClassicW(s.ThumbOffsetX, 6));
    written &= WriteHandsText(path, L"ThumbOffsetY", FixedClassicW(s.ThumbOffsetY, 6));
    written &= WriteHandsText(path, L"ThumbOffsetZ", FixedClassicW(s.ThumbOffsetZ, 6));
    return written;
}

unsigned ScalePercentOf(float scale) {
    // Rounds because a float seldom holds a percentage exactly: 0.29f times 100 is slightly below
    // 29 and would be cut to 28.
    double percent = std::nearbyint(double(scale) * 100.0);
    // Written as a negation so that a value that is not a number also gives 0; converting it or a
    // negative value to unsigned would be undefined.
    if (!(percent > 0.0)) {
        return 0u;
    }
    return percent >= 4294967295.0 ? 4294967295u : unsigned(percent);
}

// Writes the one key asked for and leaves the others in the file alone.
bool WritePlacementValue(PlacementValue value) {
    std::wstring path = GetSettingsFilePath();
    const HandSettings& s = gHandSettings;
    if (value == PlacementValue::ScalePercent) {
        return WriteHandsText(path, L"ScalePercent", std::to_wstring(ScalePercentOf(s.Scale)));
    }
    // In the order of PlacementValue after ScalePercent.
    const struct {
        const wchar_t* key;
        float HandSettings::*field;
    } written[6] = {{L"OffsetX", &HandSettings::OffsetX}, {L"OffsetY", &HandSettings::OffsetY},
                    {L"OffsetZ", &HandSettings::OffsetZ}, {L"RotateX", &HandSettings::RotateX},
                    {L"RotateY", &HandSettings::RotateY}, {L"RotateZ", &HandSettings::RotateZ}};
    // The index is the distance from OffsetX, so RotateX picks entry 3. The enumerators must stay
    // consecutive and in the table's order, since nothing checks the index.
    const auto& entry = written[int(value) - int(PlacementValue::OffsetX)];
    return WriteHandsText(path, entry.key, FixedClassicW(s.*(entry.field), 6));
}

// Off when the key is missing; any whole number other than 0 turns it on.
bool ReadLiveTuningSetting() {
    return GetPrivateProfileIntW(kHandsSection, L"LiveTuning", 0, GetSettingsFilePath().c_str()) !=
           0;
}

bool ReadPlacementKeysSetting() {
    return GetPrivateProfileIntW(kHandsSection, L"PlacementKeys", 0,
                                 GetSettingsFilePath().c_str()) != 0;
}
