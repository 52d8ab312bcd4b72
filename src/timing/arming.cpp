/*
 * Decides whether the frame-rate controller may work on the running game and, if so, fills in
 * gFrameRateController. FindHostModules gathers the game, the VR core and its optional export;
 * ArmController then checks the switch, the build and the limiter's bytes in that order. Nothing
 * in the controller is touched until all three checks pass. The addresses are fixed offsets from a
 * build profile, which is why the image identity must match before one of them is read.
 */
#include "timing/arming.h"

#include "config/hand_settings.h"
#include "module/diagnostic_log.h"
#include "module/host_game.h"
#include "module/loader_section.h"
#include "timing/frame_rate_controller.h"
#include "timing/image_identity.h"
#include "timing/site/site.h"

#include <windows.h>

#include <cstring>

namespace {

// An offset of 0 stands for an address the profile does not have and gives null instead of the
// image base.
template <typename T> T* At(HMODULE image, uint64_t rva) {
    return rva == 0 ? nullptr : reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(image) + rva);
}

// The default of 1 leaves the feature on when the file or the key does not exist; a value of 0
// turns it off.
bool TimingSwitchOn() {
    std::wstring path = GetSettingsFilePath();
    return GetPrivateProfileIntW(L"Timing", L"FirstPerson60", 1, path.c_str()) != 0;
}

// What the checks found, passed on to ResolveTarget. The module handles are borrowed and serve as
// image base addresses.
struct ArmingTarget {
    const BuildProfile* profile;
    HMODULE game;
    HMODULE core;
    RuntimeFlagsFn runtimeFlagsFn;
};

// The title's profile, the images and the export; false for an unsupported build.
bool FindSupportedBuild(const HostModules& modules, ArmingTarget* found) {
    if (modules.game.title == GameTitle::None) {
        return false;
    }
    // Filled locally and copied out at the end, so the caller's target stays as it was when the
    // build is refused.
    ArmingTarget target = {};
    const bool second = modules.game.title == GameTitle::TovarraII;
    target.profile = second ? &kTovarraIIProfile : &kTovarraIProfile;
    target.game = modules.game.executable;
    target.core = modules.core;
    target.runtimeFlagsFn = second ? modules.runtimeFlagsFn : nullptr;
    const BuildProfile& profile = *target.profile;
    if (!ImageIdentityMatches(target.game, profile.exeTimeDateStamp, profile.exeSizeOfImage)) {
        return false;
    }
    // The core's identity matters only when its flags are read at fixed offsets. With the export
    // at hand those offsets go unused, so any core build that has it is accepted. The first title
    // never uses the export and needs a matching core.
    if (target.runtimeFlagsFn == nullptr &&
        (target.core == nullptr ||
         !ImageIdentityMatches(target.core, profile.coreTimeDateStamp, profile.coreSizeOfImage))) {
        return false;
    }
    *found = target;
    return true;
}

// Call only after the image identity matched, since both offsets are read directly. The second
// comparison wants the instruction in its unpatched form, so a site that has already been
// rewritten is refused.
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
    // The controller gets one source of game state: either the export, with these five pointers
    // left null, or the five addresses inside the core.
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
    // The bytes come from the profile rather than from the game; LimiterBytesMatch has just found
    // the two equal.
    std::memcpy(controller.limiter.unpatchedBytes, profile.unpatchedInstruction,
                kLimiterInstructionSize);
    controller.run = ControllerRunState{};
}

} // namespace

// False means only that the loader section could not be entered, and *found is then unchanged.
// Finding no supported game or no core still returns true, and ArmController turns that down
// later.
bool FindHostModules(HostModules* found) {
    LoaderSection section;
    if (!TryEnterLoaderSection(&section)) {
        return false;
    }
    HostModules modules = {};
    modules.game = FindRunningGame();
    // This lookup adds no reference to the module, so there is no handle to free.
    modules.core = GetModuleHandleW(kVrCoreModuleName);
    if (modules.game.title == GameTitle::TovarraII && modules.core != nullptr) {
        // The result is null when the core lacks the export; FindSupportedBuild then falls back to
        // checking the core's identity.
        modules.runtimeFlagsFn = reinterpret_cast<RuntimeFlagsFn>(
            reinterpret_cast<void*>(GetProcAddress(modules.core, kRuntimeFlagsExportName)));
    }
    LeaveLoaderSection(section);
    *found = modules;
    return true;
}

bool ArmController(const HostModules& modules) {
    if (!TimingSwitchOn()) {
        LogLine("First-person native 60 FPS is disabled in TovarraVRHands.ini.");
        return false;
    }
    ArmingTarget found = {};
    if (!FindSupportedBuild(modules, &found)) {
        LogLine("First-person 60 FPS was not armed: unsupported Tovarra or TovarraVR build.");
        return false;
    }
    if (!LimiterBytesMatch(found.game, *found.profile)) {
        LogLine("First-person 60 FPS was not armed: native limiter signature mismatch.");
        return false;
    }
    // This must come before ArmSiteHold, which takes the patch address that is stored here.
    ResolveTarget(found);
    // Without the hold no rewrite of the site is tried: the limiter patch fails
    // closed and says so.
    ArmSiteHold(gFrameRateController.limiter.patchSite);
    LogLine("%s flatscreen adaptive 60 FPS controller armed (native type-0 gameplay gate; "
            "cutscenes, QTEs, menus, and transitions remain native 30).",
            found.profile->title);
    if (found.runtimeFlagsFn != nullptr) {
        LogLine("Tovarra II timing controller connected through the stable VR-core "
                "runtime-state bridge.");
    }
    return true;
}
