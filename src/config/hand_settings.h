#pragma once
#include <string>

// The [Hands] values in memory: placement of the drawn hand and the thumb pose.
// Filled once by the renderer's initialisation; the thumb hotkeys change the four
// thumb values and the placement keys the seven placement values, and write
// them back. Touched on the render thread only.
struct HandSettings {
    float Scale; // ScalePercent / 100
    float OffsetX;
    float OffsetY;
    float OffsetZ;
    float RotateX; // degrees
    float RotateY;
    float RotateZ;
    float ThumbAngleOffset; // degrees, within [-45, 45]
    float ThumbOffsetX;     // mesh units, each within [-0.08, 0.08]
    float ThumbOffsetY;
    float ThumbOffsetZ;
};

inline constexpr HandSettings kDefaultHandSettings{1.0f, -0.055f, 0, 0, 0, 90.0f, 0, 0, 0, 0, 0};
inline constexpr float kThumbAngleLimit = 45.0f;
inline constexpr float kThumbOffsetLimit = 0.08f;

extern HandSettings gHandSettings;

// The module directory, a backslash, "TovarraVRHands.ini"; built anew each time.
std::wstring GetSettingsFilePath();

// Reads [Hands] into gHandSettings: defaults for what is missing, 0 for text that
// is not a number, the thumb values clamped. Reports nothing.
void ReadHandSettings();

// Writes the four thumb values of gHandSettings back into [Hands]; false when
// any of them could not be written.
bool WriteThumbSettings();

// The placement values a key can change, each saved under its own key name.
enum class PlacementValue { ScalePercent, OffsetX, OffsetY, OffsetZ, RotateX, RotateY, RotateZ };

// ScalePercent as the whole number the scale was read from (Scale is the
// percent divided by 100), within 0 and the largest whole number the file holds.
unsigned ScalePercentOf(float scale);

// Writes one placement value of gHandSettings into [Hands]: ScalePercent as a
// whole number, the others with six decimals as the thumb offsets. No other key
// is written. False when the value could not be written.
bool WritePlacementValue(PlacementValue value);

// [Hands] LiveTuning, read as a whole number like ScalePercent (default 0):
// whether anything other than 0 stands there.
bool ReadLiveTuningSetting();

// [Hands] PlacementKeys, read the same way (default 0): whether the placement
// keys are on.
bool ReadPlacementKeysSetting();
