#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr size_t kSignatureSize = 26;
inline constexpr size_t kLimiterInstructionSize = 7;

// One supported pairing of a game build and a VR-core build: their PE
// identities, where everything the controller touches lies (RVAs; 0 = absent),
// and the exact bytes around the limiter-clear instruction.
struct BuildProfile {
    const wchar_t* exeName;
    const char* title;
    uint32_t exeTimeDateStamp;
    uint32_t exeSizeOfImage;
    uint32_t coreTimeDateStamp;
    uint32_t coreSizeOfImage;
    uint64_t gameplayFlagRva;
    uint64_t firstPersonFlagRva;
    uint64_t firstPersonIntentRva;
    uint64_t holdFlagRva;
    uint64_t areaIdRva;
    uint64_t cameraControlRva;
    uint64_t signatureRva;
    uint64_t patchRva; // signatureRva + 26
    uint64_t frameFlag1Rva;
    uint64_t frameFlag2Rva;
    uint64_t frameFlag3Rva;
    uint8_t keepPatchOnHandoff;
    uint8_t signature[kSignatureSize];
    uint8_t unpatchedInstruction[kLimiterInstructionSize];
};

extern const BuildProfile kTovarraIProfile;
extern const BuildProfile kTovarraIIProfile;
