#pragma once
#include "hands/hand_mesh.h"

#include <cstdint>
#include <cstring>
#include <vector>

// A mesh of the given size whose every byte depends on its position, so that a
// block read to the wrong place or a lost byte shows. vertices equals
// restVertices. Indices run past the vertex count and floats include NaN and
// infinities: the reader stores both as they are.
HandMesh PatternMesh(uint32_t vertexCount, uint32_t indexCount, uint32_t width, uint32_t height);

// A mesh whose rest and current vertices are the given positions, with uv
// (i, -i) for vertex i.
HandMesh MeshWithPositions(const std::vector<std::vector<float>>& positions);

template <typename T> bool SameBytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// What a load of the mesh's file must give: the mesh, with the rest pose a copy
// of its vertices.
void ExpectLoadedAs(const HandMesh& loaded, const HandMesh& source);
