#pragma once
#include "scene.h"
#include "sim_setup.h"

#include <string>
#include <vector>

// The placement sheet: each hand drawn by the DLL on a palm at the origin, from
// the front, the side and above, with the VR core's placeholder hand outlined
// as the reference, the axes, and the settings the DLL logged last written on
// it, with the thumb keys. Labels never cover a hand or another label. A hand
// that lies outside its panels gets a note on the sheet, also added to notes,
// naming the values that put it there. False when the DLL drew nothing or the
// file could not be written.
bool WritePlacementSheet(Scene& scene, SimProcess& process, const std::wstring& path,
                         std::vector<std::string>& notes);
