#pragma once
#include "d3d_scene.h"

#include "hands/hand_mesh.h"

#include <ostream>
#include <string>

// The hands the tests draw: a flat quad in the mesh's y-z plane at x = 0 (away
// from the thumb's region), 0.1 wide along z and 0.08 tall along y, textured
// with four colours, one per quadrant, different for each hand. uv (0, 0) is at
// y = +0.04, z = -0.05; u runs along +z and v along -y.

enum class Winding { Forward, Reversed };
void PrintTo(Winding winding, std::ostream* out);

struct HandColors {
    Rgba quadrant[4]; // top-left, top-right, bottom-left, bottom-right in uv
};

inline constexpr HandColors kLeftHandColors{
    {{220, 40, 40, 255}, {40, 200, 40, 255}, {40, 60, 220, 255}, {230, 210, 40, 255}}};
inline constexpr HandColors kRightHandColors{
    {{40, 210, 210, 255}, {240, 140, 20, 255}, {140, 40, 200, 255}, {150, 150, 150, 255}}};
inline constexpr Rgba kClearColor{20, 20, 20, 255};
inline constexpr Rgba kNativeMagenta{255, 0, 255, 255};

inline constexpr float kQuadHalfZ = 0.05f;
inline constexpr float kQuadHalfY = 0.04f;

// The quad with an 8 x 8 texture of the four colours.
HandMesh QuadHand(const HandColors& colors, Winding winding = Winding::Forward);

// The mesh-space point at a texture coordinate of the quad.
void QuadPoint(float u, float v, float point[3]);
// The quad's vertex at a texture coordinate.
VertexPT QuadVertex(float u, float v);

// The quadrant colour at a texture coordinate well inside a quadrant.
Rgba QuadColor(const HandColors& colors, float u, float v);
