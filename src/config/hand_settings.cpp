/*
 * Moves the [Hands] section of the settings file to and from gHandSettings. Reading passes each
 * float through text: the default is formatted, the profile call picks the file's text or that
 * default, and ParseClassicDouble converts the result. Writing covers the thumb values alone, so
 * the other settings change only in the file. The file is opened by path on every call and nothing
 * is cached besides gHandSettings.
 */
#include "config/hand_settings.h"

#include "config/classic_number.h"
#include "module/classic_format.h"
#include "module/module_paths.h"

#include <windows.h>

#include <cstring>

HandSettings gHandSettings = kDefaultHandSettings;

namespace {

constexpr const wchar_t* kHandsSection = L"Hands";
constexpr DWORD kTextCapacity = 64;

// v = (v < upper) ? v : upper, then v = (v > lower) ? v : lower: in this order a
// value that is not a number ends at the upper limit.
float Clamp(float v, float upper) {
    // With a limit of 0.08, 0.1 becomes 0.08 and -0.1 becomes -0.08.
    v = (v < upper) ? v : upper;
    v = (v > -upper) ? v : -upper;
    return v;
}

// The zero fill supplies the terminator, which wstring::copy does not write; at most 63 characters
// are taken, so the last element stays 0.
void CopyText(wchar_t* buffer, const std::wstring& text) {
    std::memset(buffer, 0, kTextCapacity * sizeof(wchar_t));
    text.copy(buffer, kTextCapacity - 1);
}

// Both buffers belong to the caller and are overwritten on each call. A missing key goes the same
// way as a present one: -0.055 is offered as "-0.055000" and parsed back.
float ReadFloatSetting(const std::wstring& path, const wchar_t* key, float defaultValue,
                       wchar_t* value, wchar_t* defaultText) {
    CopyText(defaultText, FixedClassicW(defaultValue, 6));
    GetPrivateProfileStringW(kHandsSection, key, defaultText, value, kTextCapacity, path.c_str());
    return static_cast<float>(ParseClassicDouble(value));
}

} // namespace

std::wstring GetSettingsFilePath() {
    // A full path matters: the profile functions look for a bare file name in the Windows
    // directory.
    return GetModuleDirectory() + L"\\TovarraVRHands.ini";
}

void ReadHandSettings() {
    std::wstring path = GetSettingsFilePath();
    // Read as a whole number, so 85 gives a scale of 0.85.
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
    // Only the four thumb values are limited; the offsets and rotations above are taken as they
    // are read.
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

void WriteThumbSettings() {
    std::wstring path = GetSettingsFilePath();
    const HandSettings& s = gHandSettings;
    // The angle keeps one decimal and the offsets six, so an angle of 12.34 typed into the file
    // comes back as 12.3 after a write.
    WritePrivateProfileStringW(kHandsSection, L"ThumbAngleOffset",
                               FixedClassicW(s.ThumbAngleOffset, 1).c_str(), path.c_str());
    WritePrivateProfileStringW(kHandsSection, L"ThumbOffsetX",
                               FixedClassicW(s.ThumbOffsetX, 6).c_str(), path.c_str());
    WritePrivateProfileStringW(kHandsSection, L"ThumbOffsetY",
                               FixedClassicW(s.ThumbOffsetY, 6).c_str(), path.c_str());
    WritePrivateProfileStringW(kHandsSection, L"ThumbOffsetZ",
                               FixedClassicW(s.ThumbOffsetZ, 6).c_str(), path.c_str());
}

bool ReadLiveTuningSetting() {
    return GetPrivateProfileIntW(kHandsSection, L"LiveTuning", 0, GetSettingsFilePath().c_str()) !=
           0;
}
