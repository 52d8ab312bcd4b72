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
    v = (v < upper) ? v : upper;
    v = (v > -upper) ? v : -upper;
    return v;
}

void CopyText(wchar_t* buffer, const std::wstring& text) {
    std::memset(buffer, 0, kTextCapacity * sizeof(wchar_t));
    text.copy(buffer, kTextCapacity - 1);
}

float ReadFloatSetting(const std::wstring& path, const wchar_t* key, float defaultValue,
                       wchar_t* value, wchar_t* defaultText) {
    CopyText(defaultText, FixedClassicW(defaultValue, 6));
    GetPrivateProfileStringW(kHandsSection, key, defaultText, value, kTextCapacity, path.c_str());
    return static_cast<float>(ParseClassicDouble(value));
}

} // namespace

std::wstring GetSettingsFilePath() {
    return GetModuleDirectory() + L"\\TovarraVRHands.ini";
}

void ReadHandSettings() {
    std::wstring path = GetSettingsFilePath();
    UINT percent = GetPrivateProfileIntW(kHandsSection, L"ScalePercent", 100, path.c_str());
    gHandSettings.Scale = static_cast<float>(percent) / 100.0f;

    wchar_t value[kTextCapacity] = {};
    wchar_t defaultText[kTextCapacity] = {};
    HandSettings& s = gHandSettings;
    s.OffsetX = ReadFloatSetting(path, L"OffsetX", -0.055f, value, defaultText);
    s.OffsetY = ReadFloatSetting(path, L"OffsetY", 0.0f, value, defaultText);
    s.OffsetZ = ReadFloatSetting(path, L"OffsetZ", 0.0f, value, defaultText);
    s.RotateX = ReadFloatSetting(path, L"RotateX", 0.0f, value, defaultText);
    s.RotateY = ReadFloatSetting(path, L"RotateY", 90.0f, value, defaultText);
    s.RotateZ = ReadFloatSetting(path, L"RotateZ", 0.0f, value, defaultText);
    s.ThumbAngleOffset = Clamp(
        ReadFloatSetting(path, L"ThumbAngleOffset", 0.0f, value, defaultText), kThumbAngleLimit);
    s.ThumbOffsetX =
        Clamp(ReadFloatSetting(path, L"ThumbOffsetX", 0.0f, value, defaultText), kThumbOffsetLimit);
    s.ThumbOffsetY =
        Clamp(ReadFloatSetting(path, L"ThumbOffsetY", 0.0f, value, defaultText), kThumbOffsetLimit);
    s.ThumbOffsetZ =
        Clamp(ReadFloatSetting(path, L"ThumbOffsetZ", 0.0f, value, defaultText), kThumbOffsetLimit);
}

void WriteThumbSettings() {
    std::wstring path = GetSettingsFilePath();
    const HandSettings& s = gHandSettings;
    WritePrivateProfileStringW(kHandsSection, L"ThumbAngleOffset",
                               FixedClassicW(s.ThumbAngleOffset, 1).c_str(), path.c_str());
    WritePrivateProfileStringW(kHandsSection, L"ThumbOffsetX",
                               FixedClassicW(s.ThumbOffsetX, 6).c_str(), path.c_str());
    WritePrivateProfileStringW(kHandsSection, L"ThumbOffsetY",
                               FixedClassicW(s.ThumbOffsetY, 6).c_str(), path.c_str());
    WritePrivateProfileStringW(kHandsSection, L"ThumbOffsetZ",
                               FixedClassicW(s.ThumbOffsetZ, 6).c_str(), path.c_str());
}
