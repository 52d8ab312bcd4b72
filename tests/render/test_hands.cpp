/*
 * Builds a flat quad as a hand mesh with a four-colour texture, and computes the point and colour
 * expected at a texture coordinate. QuadHand gets its corners through QuadVertex and QuadPoint,
 * and its texels split at the middle as QuadColor does, so the two must change together.
 */
#include "test_hands.h"

#include "scenario.h"

void PrintTo(Winding winding, std::ostream* out) {
    *out << (winding == Winding::Forward ? "Forward" : "Reversed");
}

VertexPT QuadVertex(float u, float v) {
    VertexPT vertex = {};
    QuadPoint(u, v, vertex.position);
    vertex.uv[0] = u;
    vertex.uv[1] = v;
    return vertex;
}

HandMesh QuadHand(const HandColors& colors, Winding winding) {
    HandMesh mesh;
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto& uv : corners) {
        mesh.vertices.push_back(QuadVertex(uv[0], uv[1]));
    }
    if (winding == Winding::Forward) {
        mesh.indices = {0, 1, 2, 0, 2, 3};
    } else {
        mesh.indices = {0, 2, 1, 0, 3, 2};
    }
    mesh.width = 8;
    mesh.height = 8;
    for (uint32_t y = 0; y < mesh.height; ++y) {
        for (uint32_t x = 0; x < mesh.width; ++x) {
            // Texel x = 2, y = 5 takes quadrant 2 + 0 = 2, the lower left.
            const Rgba& c = colors.quadrant[(y < 4 ? 0 : 2) + (x < 4 ? 0 : 1)];
            mesh.pixels.insert(mesh.pixels.end(), {c.r, c.g, c.b, c.a});
        }
    }
    mesh.restVertices = mesh.vertices;
    return mesh;
}

void QuadPoint(float u, float v, float point[3]) {
    point[0] = 0.0f;
    // v runs downwards: 0 gives +kQuadHalfY and 1 gives -kQuadHalfY.
    point[1] = kQuadHalfY - v * (2 * kQuadHalfY);
    point[2] = -kQuadHalfZ + u * (2 * kQuadHalfZ);
}

Rgba QuadColor(const HandColors& colors, float u, float v) {
    return colors.quadrant[(v < 0.5f ? 0 : 2) + (u < 0.5f ? 0 : 1)];
}
