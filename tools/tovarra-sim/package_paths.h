#pragma once
#include "sim_setup.h"

#include <filesystem>

// The folder of this program.
std::filesystem::path ProgramFolder();

// The defaults of the options that the release's layout gives: the first folder,
// beside this program or one folder up (the zip puts the tools one folder below
// them), that holds TovarraVRHands.dll or the TovarraVRHands folder gives the
// DLL (named there also when it is missing, so that the run says so), its
// TovarraVRHands folder (whatever it holds: the check of the inputs names what
// is wrong in it) and its TovarraVRHands.ini (when there is one).
void FillPackageDefaults(SimOptions& options);
