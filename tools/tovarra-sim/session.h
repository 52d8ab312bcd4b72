#pragma once
#include "sim_setup.h"

#include <cstdio>
#include <string>
#include <vector>

// Plays a scripted stretch of the second title on real time around the real
// DLL's controller (menu, gameplay, a cutscene, an area hand-off), printing a
// timeline of the game's frame-rate bytes, the limiter instruction, the VR
// core's first-person intent and every log line as it happens. The timeline
// goes to stdout and to the file.
// logOffset: how much of the DLL's log has been shown already; kept up to date.
void PlayControllerSession(SimProcess& process, long& logOffset, std::FILE* timeline);

// The timeline's times count from here (the start of the run).
void StartTimelineClock();

// Shows the lines the DLL has logged since logOffset, each at the time it is
// seen, and returns them.
std::vector<std::string> ShowNewLogLines(const SimProcess& process, long& logOffset,
                                         std::FILE* timeline);

// After the DLL was unloaded: whether the game's bytes are back as they were.
void ReportGameAfterUnload(const SimProcess& process, std::FILE* timeline);
