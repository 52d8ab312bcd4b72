#pragma once
#include <array>
#include <string>

namespace tinygltf {
class Node;
}

// Column-major like glTF's own matrices.
using Matrix = std::array<double, 16>;
inline constexpr Matrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A node's placement in the scene; `identity` keeps untransformed files exact.
struct Placement {
    Matrix matrix = kIdentity;
    bool identity = true;
};

// The node's own matrix (its matrix, or translation x rotation x scale).
bool LocalPlacement(const tinygltf::Node& node, int index, Placement& local, std::string& problem);

// The parent's placement followed by the child's.
Placement Compose(const Placement& parent, const Placement& local);

// Moves a position as the placement does, in double precision.
void Place(const Placement& placement, float position[3]);

// True when the placement mirrors, so that triangles must turn to face out.
bool TurnsInsideOut(const Placement& placement);
