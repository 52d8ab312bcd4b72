#pragma once
#include "scenario.h"
#include "synthetic_titles.h"

#include "module/platform.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Tests that link the library's code: a synthetic game and VR core loaded into
// this process, a stand-in module so that the INI and the log are the
// scenario's, the controller's record reset, and the tick clock in the test's
// hand.

enum class CoreKind { None, Fixed, Export };

struct SceneSetup {
    bool tovarraI = false;
    bool tovarraII = true;
    CoreKind core = CoreKind::Fixed;
    Title coreTitle = Title::TovarraII;
    std::string ini; // text of TovarraVRHands.ini; empty: no file
};

// The clock every tick reads.
extern std::atomic<uint64_t> gSceneNow;
inline constexpr uint64_t kStart = 1'000'000;

// VirtualProtect through the seam: the calls whose number (from 1) is set in
// gFailProtectCalls fail; the others reach the real function. A call numbered in
// gTamperOnProtectCall also changes the site's last byte, as another writer would.
extern int gProtectCalls;
extern uint64_t gFailProtectCalls;
extern int gTamperOnProtectCall;
extern volatile uint8_t* gTamperSite;
BOOL WINAPI ScriptedVirtualProtect(LPVOID address, SIZE_T size, DWORD protect, PDWORD previous);

void ResetControllerRecord();

// The protection of the page the address lies in.
inline DWORD ProtectionAt(const void* address) {
    MEMORY_BASIC_INFORMATION info = {};
    VirtualQuery(address, &info, sizeof info);
    return info.Protect;
}

class ControllerScene : public testing::Test {
  public:
    void SetUp() override;
    void TearDown() override;

    // Loads the images and the INI; use with ASSERT_NO_FATAL_FAILURE.
    void Load(const SceneSetup& setup);

    // TryArmOnce until it has run, and the state it leaves.
    int32_t Arm();
    void Tick(uint64_t at);
    // Ticks every `step` ms from `from` up to and including `to`.
    void TickEvery(uint64_t from, uint64_t to, uint64_t step = 5);

    // Inputs. Gameplay and first person go to both the VR core's bytes and its
    // runtime flags, so one script drives either mode.
    void SetGameplay(bool on);
    void SetFirstPerson(bool on);
    void SetHold(bool on);
    void SetArea(uint64_t area);
    void SetCameraSlot(uint64_t address);
    void SetCameraPresent(bool present);
    void SetCameraType(int32_t type);
    void SetTransition(uint16_t state);
    void OpenGate(); // gameplay, camera present, type 0, no transition

    // Outputs.
    std::array<uint8_t, 3> FrameFlags() const;
    bool FlagsAt60() const;
    bool FlagsClear() const;
    bool SiteIsOriginal() const;
    bool SiteIsNops() const;
    uint8_t Intent() const;
    std::vector<std::string> Log() const;
    // Lines logged since the previous call.
    std::vector<std::string> NewLines();

    const TitleRow& row() const { return RowOf(title); }
    uint8_t* GameAt(uint64_t rva) const { return ImageAt(game, rva); }
    uint8_t* CoreAt(uint64_t rva) const { return ImageAt(core, rva); }
    uint8_t* Site() const { return GameAt(row().patchRva); }

    // Overwrites bytes of a loaded image's headers; undone at tear-down.
    void MutateImage(HMODULE image, uint32_t rva, const void* bytes, size_t size);
    template <typename T> void MutateValue(HMODULE image, uint32_t rva, T value) {
        MutateImage(image, rva, &value, sizeof value);
    }
    uint32_t NtHeadersRva(HMODULE image) const;

    ScenarioFolder folder;
    HMODULE standIn = nullptr;
    HMODULE tovarraIExe = nullptr;
    HMODULE tovarraIIExe = nullptr;
    HMODULE game = nullptr; // the deciding executable
    HMODULE core = nullptr;
    Title title = Title::TovarraII;
    uint8_t* cameraObject = nullptr;
    PlatformCalls savedPlatform = {};

  private:
    struct Mutation {
        HMODULE image;
        uint32_t rva;
        std::vector<uint8_t> original;
    };
    std::vector<Mutation> mutations_;
    size_t linesSeen_ = 0;
};
