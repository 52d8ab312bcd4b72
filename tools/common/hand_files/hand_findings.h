#pragma once
#include "hand_geometry.h"
#include "hand_side.h"
#include "hands/hand_mesh.h"

#include <string>
#include <vector>

// Texture coordinates this far outside 0 to 1 are float noise (Blender's
// exports hold a few 1e-7), not a texture that repeats.
inline constexpr float kUvNoise = 1e-6f;
// The DLL holds the hand by its origin, the wrist; farther than this from it,
// the hand floats away from the palm.
inline constexpr float kFarFromOrigin = 0.1f;

// Who reads the warnings: `tvh pack` names its own options as the fix (with the
// options it was given); a hand file read on its own names what to do with it.
struct HandAdvice {
    bool packing = false;
    GeometryOptions geometry;
};

// Everything a hand file alone tells that would draw the hand wrongly: not
// hand-sized in metres, lying on its side, texture coordinates outside the
// texture, far from the origin, the other hand than its name (vesk_tl.tvh,
// vesk_tr.tvh) says, a thumb region holding nothing or most of the hand. One
// line each, without the file's name.
std::vector<std::string> HandWarnings(const HandMesh& mesh, const std::string& fileName,
                                      const HandAdvice& advice);

// A pair meant as the left and the right hand that is one hand twice: one line,
// or none. Each side as SideFromGeometry gives it.
std::vector<std::string> PairWarnings(const std::string& leftName, const HandSide& left,
                                      const std::string& rightName, const HandSide& right);
