#pragma once
#include "module/host_game.h"

// What arming needs of the loader, looked up inside a loader section.
struct HostModules {
    RunningGame game;
    HMODULE core;                  // the VR core, or null
    RuntimeFlagsFn runtimeFlagsFn; // "Tovarra II" only; null without the export
};

// False, with nothing looked up, when the loader lock is busy or the library is
// unloading: the arming is put off to a later tick.
bool FindHostModules(HostModules* found);

// Reads the [Timing] switch, checks the build and fills the controller's record;
// logs the arming lines. True when armed.
bool ArmController(const HostModules& modules);
