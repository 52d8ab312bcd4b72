#pragma once
#include "synthetic_pe.h"

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>

// The two supported builds of the game and the VR core, as tests build them:
// the identities, fixed locations and bytes of each title, written down here on
// their own so that a wrong number in the library shows as a failing test.

enum class Title { TovarraI, TovarraII };

// What the library writes over the limiter instruction: the one seven-byte NOP.
inline constexpr std::array<uint8_t, 7> kLimiterNopBytes = {0x0F, 0x1F, 0x80, 0x00,
                                                            0x00, 0x00, 0x00};
// The earlier form, seven one-byte NOPs: a site holding it is not the game's either.
inline constexpr std::array<uint8_t, 7> kSevenSingleNops = {0x90, 0x90, 0x90, 0x90,
                                                            0x90, 0x90, 0x90};

struct TitleRow {
    const wchar_t* exeName;
    uint64_t exeBase; // preferred bases, far from where Wine puts its own DLLs, that
                      // let all three images load side by side
    uint64_t coreBase;
    uint32_t exeTimeDateStamp;
    uint32_t exeSizeOfImage;
    uint32_t coreTimeDateStamp;
    uint32_t coreSizeOfImage;
    uint32_t gameplayFlagRva;
    uint32_t firstPersonFlagRva;
    uint32_t firstPersonIntentRva; // 0: absent
    uint32_t holdFlagRva;
    uint32_t areaIdRva;
    uint32_t cameraControlRva;
    uint32_t signatureRva;
    uint32_t patchRva;
    uint32_t frameFlag1Rva;
    uint32_t frameFlag2Rva;
    uint32_t frameFlag3Rva;
    uint32_t handDrawRva;
    std::array<uint8_t, 26> signature;
    std::array<uint8_t, 7> unpatchedInstruction;
};

const TitleRow& RowOf(Title title);

// In the synthetic VR core: the runtime-flags export returns the 32-bit value
// stored at this RVA.
inline constexpr uint32_t kRuntimeFlagsValueRva = 0x1800;
// In the synthetic VR core: the hand-draw routine jumps through this pointer slot.
inline uint32_t HandDrawSlotRva(Title title) {
    return RowOf(title).handDrawRva + 6;
}

struct GameImageOptions {
    bool returnAfterLimiter = true; // a ret after the limiter, so the site can be called
};

// "Tovarra.exe" or "Tovarra2.exe" with the signature and the limiter instruction.
bool WriteGameImage(const std::wstring& directory, Title title,
                    const GameImageOptions& options = {});

// "XINPUT1_3.dll" of the title's build, with the hand-draw routine's jump slot,
// and the runtime-flags export if asked for.
bool WriteVrCoreImage(const std::wstring& directory, Title title, bool withRuntimeFlagsExport);
