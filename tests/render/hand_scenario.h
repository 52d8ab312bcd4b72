#pragma once
#include "d3d_scene.h"
#include "faulty_device.h"
#include "recording_context.h"
#include "scenario.h"
#include "synthetic_hand_draw.h"
#include "synthetic_titles.h"
#include "test_hands.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One run of the game around the real DLL: the synthetic game executable and VR
// core loaded from a fresh folder, the hand files and the INI beside a fresh
// copy of the library, a real device drawing into an offscreen target, and the
// VR core's native hand draw in its jump slot.

using RenderRealHandFn = bool (*)(void* coreObject, const float* palmMatrix,
                                  const float* viewProjMatrix, uintptr_t drawArg, void* handObject);

struct ScenarioOptions {
    Title title = Title::TovarraII;
    bool loadGame = true;
    bool loadCore = true;
    bool firstPerson = true;
    bool writeLeftHand = true;
    bool writeRightHand = true;
    Winding winding = Winding::Forward;
    std::string ini; // the INI's text before its [Timing] section
    NativeRasterizer rasterizer = NativeRasterizer::CullBack;
    bool wrapContext = false; // the VR core object holds a forwarding context
    bool offerContext1 = true; // with wrapContext: false makes it a Direct3D 11.0 context
    bool rangedConstants = false; // the native routine binds a range (SyntheticHandDraw)
    bool nativeBindsNulls = false;
    const HandMesh* leftHand = nullptr; // the left hand's file, in place of the quad
    UINT deviceFlags = 0; // D3D11CreateDevice's flags for the scene's device
};

// Every scenario's INI ends with this; the controller logs the line once.
inline constexpr char kTimingOffIni[] = "[Timing]\r\nFirstPerson60=0\r\n";
inline constexpr char kTimingOffLine[] =
    "First-person native 60 FPS is disabled in TovarraVRHands.ini.";

inline constexpr ptrdiff_t kLeftHandObjectOffset = 5815;
inline constexpr ptrdiff_t kRightHandObjectOffset = 5816;
inline constexpr UINT kSceneSize = 128;

class HandScenario {
  public:
    explicit HandScenario(const ScenarioOptions& options = {});
    ~HandScenario();
    HandScenario(const HandScenario&) = delete;
    HandScenario& operator=(const HandScenario&) = delete;

    // Everything loaded and created; checked by the tests' ASSERT.
    bool ready = false;

    // Clears the target and binds the entry state: the test's own index buffer.
    void BeginFrame();
    // RenderRealHand for one side with the scenario's matrices.
    bool Draw(bool left);
    bool DrawWith(void* handObject);

    // The log's lines but the controller's one line.
    std::vector<std::string> LogLines() const;
    // Unloads the library; the device must then hold none of its references.
    void UnloadLibrary();

    ScenarioOptions options;
    ScenarioFolder folder;
    D3dScene scene{kSceneSize, kSceneSize, options.deviceFlags};
    SyntheticHandDraw native;
    std::unique_ptr<FaultyDevice> device;       // wrapContext only
    std::unique_ptr<RecordingContext> context; // wrapContext only
    ID3D11Buffer* entryIndexBuffer = nullptr;   // R32, bound at offset 12 before each call
    HMODULE game = nullptr;
    HMODULE core = nullptr;
    HMODULE library = nullptr;
    RenderRealHandFn renderRealHand = nullptr;
    std::vector<uint8_t> coreObject = std::vector<uint8_t>(8192, 0);
    float palm[16];
    float viewProj[16];

    void* CoreObject() { return coreObject.data(); }
    void* HandObject(ptrdiff_t offset) { return coreObject.data() + offset; }
    void SetCoreContext(ID3D11DeviceContext* context);
    // Loads the game image, or the VR core with the native routine in its slot.
    bool LoadGame();
    bool LoadCore();
    void SetFirstPerson(uint8_t value);
    const TitleRow& Row() const { return RowOf(options.title); }
};

inline constexpr UINT kEntryIndexOffset = 12;
inline constexpr DXGI_FORMAT kEntryIndexFormat = DXGI_FORMAT_R32_UINT;

// The palm transform of the scenarios: turned 25 degrees about Z, scaled
// (1.6, 0.7, 1.3), moved by (0.01, -0.015, 0.02).
void ScenarioPalm(float out[16]);
