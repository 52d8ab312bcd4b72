#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

// What the library relies on in the game executable and in the VR core, as far
// as both titles share it. Each build's own numbers (the frame-rate
// controller's and the draw hook's) stand in one table per build, in
// timing/build_profiles.cpp.

enum class GameTitle { None, TovarraI, TovarraII };

inline constexpr const wchar_t* kTovarraIExeName = L"Tovarra.exe";
inline constexpr const wchar_t* kTovarraIIExeName = L"Tovarra2.exe";
inline constexpr const wchar_t* kVrCoreModuleName = L"XINPUT1_3.dll";

// VR core export, looked up in the second title only: called with 1, it returns
// the runtime flags (bit 0 gameplay, bit 1 first person).
inline constexpr const char* kRuntimeFlagsExportName = "TovarraVR_GetRuntimeFlags";
using RuntimeFlagsFn = int(__cdecl*)(int request);
inline constexpr int kRuntimeFlagsRequest = 1;
inline constexpr int kRuntimeFlagGameplay = 0x1;
inline constexpr int kRuntimeFlagFirstPerson = 0x2;

// The game's CameraCtrl object: its address is held in a 64-bit slot; an address
// below 0x10000 means there is no object.
inline constexpr uint64_t kMinCameraControlAddress = 0x10000;
inline constexpr size_t kCameraTypeOffset = 4;         // 32-bit; 0 = gameplay camera
inline constexpr size_t kCameraTransitionOffset = 716; // 16-bit; nonzero in a transition

// The VR core object handed to RenderRealHand.
inline constexpr size_t kCoreObjectContextOffset = 6064; // ID3D11DeviceContext*
inline constexpr ptrdiff_t kRightHandMinOffset = 5816;   // hand object offsets below: left

// Per title, RVAs in the VR core used by the draw hook; defined beside the
// title's build profile (timing/build_profiles.cpp), with all else of that build.
struct DrawHookRvas {
    uint32_t firstPersonFlag; // byte, nonzero in first-person mode
    uint32_t handDraw;        // the native hand-draw routine
};
extern const DrawHookRvas kTovarraIDrawHookRvas;
extern const DrawHookRvas kTovarraIIDrawHookRvas;

// The VR core's native hand-draw routine: the first four RenderRealHand arguments.
using NativeHandDrawFn = void(__cdecl*)(void* coreObject, const float* palmMatrix,
                                        const float* viewProjMatrix, uintptr_t drawArg);

struct RunningGame {
    GameTitle title;
    HMODULE executable; // null when title is None
};

// The title that runs in this process; "Tovarra2.exe" decides when both are loaded.
RunningGame FindRunningGame();

const DrawHookRvas* DrawHookRvasFor(GameTitle title);
