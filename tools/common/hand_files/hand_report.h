#pragma once
#include "hands/hand_mesh.h"

#include <cstddef>
#include <string>

// "[low, high]" of the finite values of one field of the vertices (a position
// axis, or u and v), or "none finite".
std::string FieldRange(const HandMesh& mesh, bool position, int field);

// How many vertices the thumb pose of one side moves in full, and in part.
struct ThumbReach {
    size_t fully = 0;
    size_t partly = 0;
};
ThumbReach ThumbReachOf(const HandMesh& mesh, float side);

// "thumb pose, left hand (+1): 3 vertices fully, 1 partly"
void PrintThumbReach(const HandMesh& mesh, const char* side, float sign);
