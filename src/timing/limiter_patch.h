#pragma once
#include "timing/build_profiles.h"

#include <cstdint>

// The limiter-clear instruction's replacement: one seven-byte NOP
// (nop dword [rax+0]), so that each form of the site is a single instruction and
// no thread can ever stand inside it.
inline constexpr uint8_t kLimiterNop[kLimiterInstructionSize] = {0x0F, 0x1F, 0x80, 0x00,
                                                                 0x00, 0x00, 0x00};

// Replaces the game's limiter-clear instruction with the NOP, verified. True
// when the NOP stands at the site. Logs at most one failure line per arming.
bool ApplyLimiterPatch();

// Writes the game's own instruction back, verified. True when it stands at the
// site or nothing was patched. Logs nothing.
bool RestoreLimiterPatch();
