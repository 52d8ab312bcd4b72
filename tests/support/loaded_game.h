#pragma once
#include "synthetic_titles.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// "Tovarra II" and its VR core written into a folder and loaded into this
// process, with a camera object behind the game's camera pointer (type 0, the
// native camera): what the real DLL finds when it is loaded beside them.
// Gameplay is off until a test turns it on. The images go away with the record,
// so the real DLL must be unloaded, and game threads stopped, before that.
class LoadedGame {
  public:
    LoadedGame() = default;
    ~LoadedGame();
    LoadedGame(const LoadedGame&) = delete;
    LoadedGame& operator=(const LoadedGame&) = delete;

    // False, with a failure added, when something could not be written or loaded.
    bool Load(const std::wstring& folder, bool withRuntimeFlagsExport);

    const TitleRow& Row() const { return RowOf(Title::TovarraII); }
    template <typename T = uint8_t> T* GameAt(uint32_t rva) const { return ImageAt<T>(game, rva); }
    template <typename T = uint8_t> T* CoreAt(uint32_t rva) const { return ImageAt<T>(core, rva); }
    // The gameplay flag and the runtime flags the export returns.
    void SetGameplay(bool on);
    void SetCameraType(int32_t type);
    std::vector<uint8_t> FrameFlags() const;
    bool SiteIsNops() const;
    bool AtSixty() const;      // frame flags 1, 1, 0 and the NOPs in the site
    bool GameRestored() const; // frame flags 0 and the game's own bytes

    HMODULE game = nullptr;
    HMODULE core = nullptr;
    uint8_t* cameraObject = nullptr;
};
