#pragma once
#include "gltf_placement.h"

#include <functional>
#include <string>
#include <vector>

namespace tinygltf {
class Model;
struct Primitive;
} // namespace tinygltf

// Decodes an accessor of `components` floats per element, or gives null and a problem.
using FloatReader = std::function<const std::vector<float>*(int accessor, int components)>;

// Every node's placement in the scene, its parents' included (the identity for a
// node that is no one's child).
bool WorldPlacements(const tinygltf::Model& model, std::vector<Placement>& world,
                     std::string& problem);

// The morph targets' default weights (the node's, else the mesh's) applied to the
// positions and the texture coordinates of set `texCoordSet`, as far as the
// targets carry them. `applied` gets how many targets had a weight other than 0.
bool ApplyMorphWeights(const tinygltf::Primitive& primitive, const std::vector<double>& weights,
                       int texCoordSet, const FloatReader& read, std::vector<float>& positions,
                       std::vector<float>& uvs, size_t& applied, std::string& problem);

// Each joint's matrix of a skin: its placement in the scene times its inverse
// bind matrix (the identity when that is within 1e-6 of it).
bool JointMatrices(const tinygltf::Model& model, int skin, const std::vector<Placement>& world,
                   const FloatReader& read, std::vector<Matrix>& joints, std::string& problem);

// Linear blend skinning of the positions by JOINTS_n and WEIGHTS_n, the weights
// of each vertex normalised to add up to 1.
bool SkinPositions(const tinygltf::Primitive& primitive, const std::vector<Matrix>& joints,
                   const FloatReader& read, std::vector<float>& positions, std::string& problem);
