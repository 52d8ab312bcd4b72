#pragma once
#include "hands/hand_mesh.h"
#include "imported_mesh.h"

#include <string>

// How pack reshapes a mesh: each output axis takes a signed input axis, then the
// scale, then (for the right hand from a left one) z is mirrored.
struct GeometryOptions {
    int axis[3] = {0, 1, 2};
    float axisSign[3] = {1.0f, 1.0f, 1.0f};
    float scale = 1.0f;
    bool mirror = false;
    bool center = false; // the wrist end at x = 0, the bounds centred on y and z
};

// Whether the vertex's position and texture coordinate are all finite.
bool IsFinite(const VertexPT& vertex);

// Reads "x,z,-y": output x = input x, output y = input z, output z = -input y
// (Z-up to Y-up, as Blender's glTF exporter turns its own frame).
bool ParseAxes(const std::string& text, GeometryOptions& options);

// Fills the mesh's vertices (and restVertices) and indices from the corners, the
// winding reversed when the options turn the mesh inside out: one vertex per
// distinct position and texture coordinate, in order of first use. False,
// with a message naming the limit, when the file format could not hold it.
bool BuildHandGeometry(const std::vector<Corner>& corners, const GeometryOptions& options,
                       HandMesh& mesh, std::string& problem);

// With `center`: moves the vertices so that the lowest x is 0 and the bounds'
// centre lies at y = 0 and z = 0. Returns the move.
void CenterHand(HandMesh& mesh, float move[3]);
