#pragma once
#include "module/host_game.h"

// True when a supported title runs, the VR core's headers check out and its
// first-person byte is readable and set. Nothing is cached between calls.
bool VrCoreInFirstPerson();

// The VR core's native hand-draw routine for the running title; null when the
// VR core or both executables are gone.
NativeHandDrawFn FindNativeHandDraw();
