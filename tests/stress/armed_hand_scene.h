#pragma once
#include "hand_scenario.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The real DLL in a running game: "Tovarra II" and its VR core (fixed
// locations) in flatscreen gameplay with the native camera and first person on,
// the library's worker arming and ticking on real time, and a real device for
// the hands, reached through a forwarding context whose device fails the calls
// a test chooses.

class ArmedHandScene {
  public:
    ArmedHandScene();
    ~ArmedHandScene();
    ArmedHandScene(const ArmedHandScene&) = delete;
    ArmedHandScene& operator=(const ArmedHandScene&) = delete;

    bool ready = false; // everything loaded; checked by the tests' ASSERT

    // Until the controller is at 60 FPS with its two lines first in the log;
    // false after 20 s.
    bool WaitForSixty();
    bool AtSixty() const;      // frame flags 1, 1, 0 and the NOPs in the site
    bool GameRestored() const; // frame flags 0 and the game's own bytes
    std::vector<std::string> Log() const;

    void BeginFrame();
    bool Draw(bool left);
    // Pixels of either hand's colours, and of the native routine's magenta.
    int HandPixels();
    int NativePixels();

    void UnloadLibrary();

    ScenarioFolder folder;
    D3dScene scene;
    SyntheticHandDraw native;
    std::unique_ptr<FaultyDevice> device;
    std::unique_ptr<ForwardingContext> context;
    HMODULE game = nullptr;
    HMODULE core = nullptr;
    HMODULE library = nullptr;
    RenderRealHandFn renderRealHand = nullptr;
    uint8_t* cameraObject = nullptr;
    std::vector<uint8_t> coreObject = std::vector<uint8_t>(8192, 0);
    float palm[16];
    float viewProj[16];

    const TitleRow& Row() const { return RowOf(Title::TovarraII); }
};

// The controller's lines of one load, in order.
std::vector<std::string> ControllerLines();
