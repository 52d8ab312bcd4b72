#pragma once
#include "hands/hand_mesh.h"

#include <string>

// Which hand a mesh is, told by where its thumb lies: the part of the outline
// that stands out sideways (along z) and falls back towards the fingertips. A
// left hand's thumb lies at +z, a right hand's at -z.
struct HandSide {
    float sign = 0.0f;    // +1 the left hand, -1 the right hand, 0 cannot tell
    bool sure = false;    // the thumb stands out clearly, and the other side barely
    std::string evidence; // "it stands out 0.04 towards +z at x 0.045 to 0.075, the other side 0"
};

// Told from the hand's surface alone, wherever the hand lies and whatever its size.
HandSide SideFromGeometry(const HandMesh& mesh);

// "a left hand", "a right hand", or "either hand".
std::string HandName(float sign);

// +1 for vesk_tl.tvh, -1 for vesk_tr.tvh (the file names the DLL loads), else 0.
float SideOfFileName(const std::string& path);
