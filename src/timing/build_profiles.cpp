#include "timing/build_profiles.h"

#include "module/host_game.h"

// Everything the library relies on in one build, one table per build: the
// frame-rate controller's profile and, beside it, the draw hook's RVAs in the
// same VR core. The numbers shared by both titles stand in module/host_game.h.

// Tovarra I.
constexpr BuildProfile kTovarraIProfile{
    .exeName = kTovarraIExeName,
    .title = "Tovarra I",
    .exeTimeDateStamp = 0x5BE4DE30,
    .exeSizeOfImage = 0x0A01B000,
    .coreTimeDateStamp = 0x6A76DEE9,
    .coreSizeOfImage = 0x0006E000,
    .gameplayFlagRva = 0x62E30,
    .firstPersonFlagRva = 0x62E31,
    .firstPersonIntentRva = 0,
    .holdFlagRva = 0,
    .areaIdRva = 0,
    .cameraControlRva = 0, // no camera-control slot: the controller arms but never reaches 60 FPS
    .signatureRva = 0x24C169,
    .patchRva = 0x24C183,
    .frameFlag1Rva = 0xEB04C8,
    .frameFlag2Rva = 0xD87DA6,
    .frameFlag3Rva = 0x1478530,
    .keepPatchOnHandoff = 0,
    .signature = {0x39, 0x3D, 0xC1, 0xC3, 0x22, 0x01, 0xB9, 0x01, 0x00, 0x00, 0x00, 0x0F, 0x45,
                  0xCF, 0x40, 0x38, 0x3D, 0x4A, 0x43, 0xC6, 0x00, 0x74, 0x0A, 0x8D, 0x4F, 0x02},
    .unpatchedInstruction = {0x40, 0x88, 0x3D, 0x3E, 0x43, 0xC6, 0x00},
};
constexpr DrawHookRvas kTovarraIDrawHookRvas{
    .firstPersonFlag = static_cast<uint32_t>(kTovarraIProfile.firstPersonFlagRva),
    .handDraw = 0x12AF0,
};

// Tovarra II.
constexpr BuildProfile kTovarraIIProfile{
    .exeName = kTovarraIIExeName,
    .title = "Tovarra II",
    .exeTimeDateStamp = 0x5BE4E77A,
    .exeSizeOfImage = 0x0829D000,
    .coreTimeDateStamp = 0x6A79E99E,
    .coreSizeOfImage = 0x00075000,
    .gameplayFlagRva = 0x681F0,
    .firstPersonFlagRva = 0x681F1,
    .firstPersonIntentRva = 0x681F8,
    .holdFlagRva = 0x681FA,
    .areaIdRva = 0x68220,
    .cameraControlRva = 0x96D238,
    .signatureRva = 0x33ECF9,
    .patchRva = 0x33ED13,
    .frameFlag1Rva = 0x3EE0B9E,
    .frameFlag2Rva = 0x3EE0B13,
    .frameFlag3Rva = 0x44BA7E0,
    .keepPatchOnHandoff = 1,
    .signature = {0x39, 0x3D, 0xE1, 0xBA, 0x17, 0x04, 0xB9, 0x01, 0x00, 0x00, 0x00, 0x0F, 0x45,
                  0xCF, 0x40, 0x38, 0x3D, 0x90, 0x1E, 0xBA, 0x03, 0x74, 0x0A, 0x8D, 0x4F, 0x02},
    .unpatchedInstruction = {0x40, 0x88, 0x3D, 0x84, 0x1E, 0xBA, 0x03},
};
constexpr DrawHookRvas kTovarraIIDrawHookRvas{
    .firstPersonFlag = static_cast<uint32_t>(kTovarraIIProfile.firstPersonFlagRva),
    .handDraw = 0x15610,
};

static_assert(kTovarraIProfile.patchRva == kTovarraIProfile.signatureRva + kSignatureSize);
static_assert(kTovarraIIProfile.patchRva == kTovarraIIProfile.signatureRva + kSignatureSize);
