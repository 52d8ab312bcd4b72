#pragma once

// Replaces the game's limiter-clear instruction with seven NOPs, verified.
// True when the NOPs stand at the site. Logs at most one failure line per arming.
bool ApplyLimiterPatch();

// Writes the game's own instruction back, verified. True when it stands at the
// site or nothing was patched. Logs nothing.
bool RestoreLimiterPatch();
