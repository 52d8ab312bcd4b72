#pragma once
#include "scene.h"
#include "sim_setup.h"

#include <cstdio>
#include <string>

// --watch: copies the user's INI and hand files into the game folder whenever
// they change, keeps drawing frames so that the DLL (live tuning on) applies
// them with its own 250 ms rule, and on each line the DLL logs about it
// renders the pictures again and prints the line. A copy that fails is
// reported once per change; what the DLL will make of each copied file is
// printed as at the start. While a hand file does not load, the DLL keeps the
// hands it has (no fresh load) and the watch says what it waits for; once both
// load, every picture is rendered again (through a fresh load when the DLL
// draws no hands). Ends after watchSeconds, or never when it is -1; false when a fresh
// load of the DLL for the pictures failed (the reason printed).
bool WatchAndRender(const SimOptions& options, SimProcess& process, Scene& scene,
                    const std::wstring& pictureFolder, long& logOffset, std::FILE* timeline);
