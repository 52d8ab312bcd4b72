/*
 * Builds a synthetic game and VR core as loaded modules and reads their state back at offsets from
 * each image's base. Load must succeed first, because the setters and checks go straight through
 * the module handles and the camera object. AtSixty and GameRestored judge the same three frame
 * flags and the same seven code bytes.
 */
#include "loaded_game.h"

#include "scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

bool LoadedGame::Load(const std::wstring& folder, bool withRuntimeFlagsExport) {
    if (!WriteGameImage(folder, Title::TovarraII) ||
        !WriteVrCoreImage(folder, Title::TovarraII, withRuntimeFlagsExport)) {
        ADD_FAILURE() << "could not write the synthetic game and VR core";
        return false;
    }
    game = LoadFrom(folder, L"Tovarra2.exe");
    core = LoadFrom(folder, L"XINPUT1_3.dll");
    // The lookup by bare name must give this very image; an XINPUT1_3.dll already in the process
    // could answer to that name instead.
    if (game == nullptr || core == nullptr || GetModuleHandleW(L"XINPUT1_3.dll") != core) {
        ADD_FAILURE() << "could not load the synthetic game and VR core: " << GetLastError();
        return false;
    }
    // Fresh pages are zero-filled, so the camera type at offset 4 starts as 0.
    cameraObject = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, 0x1000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (cameraObject == nullptr) {
        ADD_FAILURE() << "no memory for the camera object";
        return false;
    }
    PatchLoadedValue<uint64_t>(game, Row().cameraControlRva,
                               reinterpret_cast<uint64_t>(cameraObject));
    return true;
}

// Also cleans up after a Load that stopped halfway, hence the null checks.
LoadedGame::~LoadedGame() {
    for (HMODULE module : {core, game}) {
        if (module != nullptr) {
            FreeLibrary(module);
        }
    }
    if (cameraObject != nullptr) {
        VirtualFree(cameraObject, 0, MEM_RELEASE);
    }
}

void LoadedGame::SetGameplay(bool on) {
    *CoreAt(Row().gameplayFlagRva) = on;
    *CoreAt<int32_t>(kRuntimeFlagsValueRva) = on ? 1 : 0;
}

void LoadedGame::SetCameraType(int32_t type) {
    std::memcpy(cameraObject + 4, &type, sizeof type);
}

std::vector<uint8_t> LoadedGame::FrameFlags() const {
    return {*GameAt(Row().frameFlag1Rva), *GameAt(Row().frameFlag2Rva),
            *GameAt(Row().frameFlag3Rva)};
}

bool LoadedGame::SiteIsNops() const {
    const uint8_t* site = GameAt(Row().patchRva);
    return std::equal(site, site + 7, kLimiterNopBytes.begin());
}

bool LoadedGame::AtSixty() const {
    return FrameFlags() == std::vector<uint8_t>{1, 1, 0} && SiteIsNops();
}

bool LoadedGame::GameRestored() const {
    return FrameFlags() == std::vector<uint8_t>{0, 0, 0} &&
           std::memcmp(GameAt(Row().patchRva), Row().unpatchedInstruction.data(), 7) == 0;
}
