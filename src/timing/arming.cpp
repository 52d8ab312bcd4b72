#include "timing/arming.h"

#include "config/hand_settings.h"
#include "module/diagnostic_log.h"
#include "module/host_game.h"
#include "timing/frame_rate_controller.h"
#include "timing/image_identity.h"

#include <windows.h>

#include <cstring>

namespace {

template <typename T> T* At(HMODULE image, uint64_t rva) {
    return rva == 0 ? nullptr : reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(image) + rva);
}

bool TimingSwitchOn() {
    std::wstring path = GetSettingsFilePath();
    return GetPrivateProfileIntW(L"Timing", L"FirstPerson60", 1, path.c_str()) != 0;
}

struct ArmingTarget {
    const BuildProfile* profile;
    HMODULE game;
    HMODULE core;
    RuntimeFlagsFn runtimeFlagsFn;
};

// The title's profile, the images and the export; false for an unsupported build.
bool FindSupportedBuild(ArmingTarget* found) {
    const RunningGame game = FindRunningGame();
    if (game.title == GameTitle::None) {
        return false;
    }
    ArmingTarget target = {};
    const bool second = game.title == GameTitle::TovarraII;
    target.profile = second ? &kTovarraIIProfile : &kTovarraIProfile;
    target.game = game.executable;
    target.core = GetModuleHandleW(kVrCoreModuleName);
    if (second && target.core != nullptr) {
        target.runtimeFlagsFn = reinterpret_cast<RuntimeFlagsFn>(
            reinterpret_cast<void*>(GetProcAddress(target.core, kRuntimeFlagsExportName)));
    }
    const BuildProfile& profile = *target.profile;
    if (!ImageIdentityMatches(target.game, profile.exeTimeDateStamp, profile.exeSizeOfImage)) {
        return false;
    }
    if (target.runtimeFlagsFn == nullptr &&
        (target.core == nullptr ||
         !ImageIdentityMatches(target.core, profile.coreTimeDateStamp, profile.coreSizeOfImage))) {
        return false;
    }
    *found = target;
    return true;
}

bool LimiterBytesMatch(HMODULE game, const BuildProfile& profile) {
    return std::memcmp(At<uint8_t>(game, profile.signatureRva), profile.signature,
                       kSignatureSize) == 0 &&
           std::memcmp(At<uint8_t>(game, profile.patchRva), profile.unpatchedInstruction,
                       kLimiterInstructionSize) == 0;
}

void ResolveTarget(const ArmingTarget& found) {
    const BuildProfile& profile = *found.profile;
    ControllerTarget target = {};
    target.runtimeFlagsFn = found.runtimeFlagsFn;
    if (found.runtimeFlagsFn == nullptr) {
        target.gameplayFlag = At<volatile uint8_t>(found.core, profile.gameplayFlagRva);
        target.firstPersonFlag = At<volatile uint8_t>(found.core, profile.firstPersonFlagRva);
        target.firstPersonIntent = At<volatile uint8_t>(found.core, profile.firstPersonIntentRva);
        target.holdFlag = At<volatile uint8_t>(found.core, profile.holdFlagRva);
        target.areaId = At<volatile uint64_t>(found.core, profile.areaIdRva);
    }
    target.cameraControlSlot = At<volatile uint64_t>(found.game, profile.cameraControlRva);
    target.frameFlag1 = At<volatile uint8_t>(found.game, profile.frameFlag1Rva);
    target.frameFlag2 = At<volatile uint8_t>(found.game, profile.frameFlag2Rva);
    target.frameFlag3 = At<volatile uint8_t>(found.game, profile.frameFlag3Rva);
    target.keepPatchOnHandoff = profile.keepPatchOnHandoff != 0;

    FrameRateController& controller = gFrameRateController;
    controller.target = target;
    controller.limiter = LimiterPatch{};
    controller.limiter.patchSite = At<volatile uint8_t>(found.game, profile.patchRva);
    std::memcpy(controller.limiter.unpatchedBytes, profile.unpatchedInstruction,
                kLimiterInstructionSize);
    controller.run = ControllerRunState{};
}

} // namespace

bool ArmController() {
    if (!TimingSwitchOn()) {
        LogLine("First-person native 60 FPS is disabled in TovarraVRHands.ini.");
        return false;
    }
    ArmingTarget found = {};
    if (!FindSupportedBuild(&found)) {
        LogLine("First-person 60 FPS was not armed: unsupported Tovarra or TovarraVR build.");
        return false;
    }
    if (!LimiterBytesMatch(found.game, *found.profile)) {
        LogLine("First-person 60 FPS was not armed: native limiter signature mismatch.");
        return false;
    }
    ResolveTarget(found);
    LogLine("%s flatscreen adaptive 60 FPS controller armed (native type-0 gameplay gate; "
            "cutscenes, QTEs, menus, and transitions remain native 30).",
            found.profile->title);
    if (found.runtimeFlagsFn != nullptr) {
        LogLine("Tovarra II timing controller connected through the stable VR-core "
                "runtime-state bridge.");
    }
    return true;
}
