#pragma once
#include "sim_setup.h"

#include <filesystem>

// The folder of this program.
std::filesystem::path ProgramFolder();

// The defaults of the options that the release's layout gives: the first folder,
// beside this program or one folder up (the zip puts the tools one folder below
// them), that holds TovarraVRHands.dll gives the DLL, its TovarraVRHands folder
// (when that holds the hands) and its TovarraVRHands.ini (when there is one).
void FillPackageDefaults(SimOptions& options);
