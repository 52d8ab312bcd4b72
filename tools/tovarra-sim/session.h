#pragma once
#include "sim_setup.h"

#include <cstdio>

// Plays a scripted stretch of the second title on real time around the real
// DLL's controller (menu, gameplay, a cutscene, an area hand-off), printing a
// timeline of the game's frame-rate bytes, the limiter instruction, the VR
// core's first-person intent and every log line as it happens. The timeline
// goes to stdout and to the file.
void PlayControllerSession(SimProcess& process, std::FILE* timeline);

// After the DLL was unloaded: whether the game's bytes are back as they were.
void ReportGameAfterUnload(const SimProcess& process, std::FILE* timeline);
