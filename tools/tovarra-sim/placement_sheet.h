#pragma once
#include "scene.h"
#include "sim_setup.h"

#include <string>

// The placement sheet: each hand drawn by the DLL on a palm at the origin, from
// the front, the side and above, with the VR core's placeholder hand outlined
// as the reference, the axes, and the settings the DLL logged last written on
// it. False when the DLL drew nothing or the file could not be written.
bool WritePlacementSheet(Scene& scene, SimProcess& process, const std::wstring& path);
