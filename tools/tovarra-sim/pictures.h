#pragma once
#include "scene.h"
#include "sim_setup.h"

#include <string>
#include <vector>

// Renders the stills: the VR core's own placeholder hands, then the DLL's real
// hands in their place, then the thumb moved with the hotkeys (real key presses).
// Returns the files written.
std::vector<std::wstring> RenderHandPictures(Scene& scene, SimProcess& process,
                                             const std::wstring& pictureFolder);
