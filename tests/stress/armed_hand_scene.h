#pragma once
#include "hand_scenario.h"
#include "loaded_game.h"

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
    // ini: the text of TovarraVRHands.ini beside the library; none if empty.
    explicit ArmedHandScene(const std::string& ini = "");
    ~ArmedHandScene();
    ArmedHandScene(const ArmedHandScene&) = delete;
    ArmedHandScene& operator=(const ArmedHandScene&) = delete;

    bool ready = false; // everything loaded; checked by the tests' ASSERT

    // Until the controller is at 60 FPS with its two lines first in the log;
    // false after 20 s.
    bool WaitForSixty();
    bool AtSixty() const { return game.AtSixty(); }
    bool GameRestored() const { return game.GameRestored(); }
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
    LoadedGame game; // declared before the library, which goes first
    HMODULE library = nullptr;
    RenderRealHandFn renderRealHand = nullptr;
    std::vector<uint8_t> coreObject = std::vector<uint8_t>(8192, 0);
    float palm[16];
    float viewProj[16];

    const TitleRow& Row() const { return game.Row(); }
};

// The controller's lines of one load, in order.
std::vector<std::string> ControllerLines();
