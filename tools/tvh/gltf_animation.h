#pragma once
#include <string>

namespace tinygltf {
class Model;
}

// Poses the model as one of its animations stands at `seconds`: each channel's
// node gets the sampled translation, rotation, scale or morph weights (LINEAR,
// with rotations by spherical interpolation, STEP and CUBICSPLINE; before the
// first key the first, after the last the last). `animation` names it by name
// or number. False with a problem naming what is wrong.
bool PoseAtTime(tinygltf::Model& model, const std::string& animation, double seconds,
                std::string& problem);
