#pragma once
#include "scene.h"
#include "sim_setup.h"

#include <functional>
#include <string>
#include <vector>

// Every picture the preview writes into its pictures folder.
inline constexpr const wchar_t* kPictureNames[] = {
    L"1-vr-core-hands.png",  L"2-real-hands.png",          L"3-real-hands-in-the-vr-core-hands-place.png",
    L"4-thumb-out.png",      L"5-thumb-out-and-up.png",    L"6-thumb-back-at-rest.png",
    L"placement-sheet.png",
    // With PlacementKeys on in the INI and --press-keys:
    L"7-placement-before.png", L"8-placement-moved-up.png", L"9-placement-turned.png",
    L"10-placement-reference-shown.png"};

struct HandPictures {
    std::vector<std::wstring> written;
    bool drew = false; // the DLL drew its hands (its renderer initialised)
};

// Between frames: shows what the DLL has logged since the last look.
using AfterFrame = std::function<void()>;
// Poses the thumb through the INI before a fresh load of the DLL.
using PoseThroughIni = std::function<bool(const IniKeys& keys)>;

// Renders the stills: the VR core's own placeholder hands, then the DLL's real
// hands in their place and the placement sheet; these stop at the first if the
// DLL does not draw. Then the thumb moved: with pressKeys by real key presses
// (the hotkeys), otherwise through the INI before a fresh load. With pressKeys
// and the placement keys on in the INI, the placement key pictures follow.
HandPictures RenderHandPictures(Scene& scene, SimProcess& process, const std::wstring& folder,
                                bool pressKeys, const AfterFrame& afterFrame,
                                const PoseThroughIni& poseThroughIni);

// One frame of the DLL's hands, not kept: the DLL does its per-draw work.
// Whether it drew both hands.
bool DrawHandFrame(Scene& scene, SimProcess& process);

// The real hands again (pictures 2 and 3) and the placement sheet, for the
// settings and hand files the DLL holds now.
HandPictures RenderPlacementPictures(Scene& scene, SimProcess& process,
                                     const std::wstring& folder);

// The three thumb stills (pictures 4 to 6), as RenderHandPictures makes them,
// added to pictures.
void RenderThumbPictures(Scene& scene, SimProcess& process, const std::wstring& folder,
                         bool pressKeys, const AfterFrame& afterFrame,
                         const PoseThroughIni& poseThroughIni, HandPictures& pictures);

// The placement keys pressed (the keys on in the INI): the hands before, moved
// up (Page Up, 8 presses: OffsetY +0.02), turned (Right Ctrl + Insert, 15
// presses: RotateZ +15) and with the VR core's own hand shown (Pause), which
// is then hidden again. The DLL saves the moves into the game folder's INI.
void RenderPlacementKeyPictures(Scene& scene, SimProcess& process, const std::wstring& folder,
                                const AfterFrame& afterFrame, HandPictures& pictures);
