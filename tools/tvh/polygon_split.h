#pragma once
#include "imported_mesh.h"

#include <cstdint>
#include <vector>

// Splits a polygon into triangles (three corner numbers each, in the polygon's
// winding): a convex one into a fan from its first corner, a concave one by
// clipping ears in the plane it lies in most. False when no split exists (the
// polygon crosses itself).
bool SplitPolygon(const std::vector<Corner>& polygon, std::vector<uint32_t>& triangles);
