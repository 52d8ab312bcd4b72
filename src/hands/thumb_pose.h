#pragma once
#include "hands/hand_mesh.h"

// The thumb's part of a vertex, from 0 (untouched) to 1 (follows in full): the
// product of two smoothstep ramps, over the side-signed z from 0.01 to 0.035
// and over x from 0.04 to 0.08. side is +1 for the left hand, -1 for the right.
float ThumbWeight(float x, float z, float side);

// Restores vertices from restVertices, then turns the thumb by angleDegrees about
// the pivot (0.055, 0.045) in the x-y plane and shifts it by the offsets (the z
// shift mirrored by side), each vertex by its thumb weight. Exact single-precision
// arithmetic in a fixed order; allocates nothing when vertices has the capacity.
void PoseThumbWith(HandMesh& mesh, float side, float angleDegrees, float offsetX, float offsetY,
                   float offsetZ);
