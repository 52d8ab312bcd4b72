/*
 * Builds hand meshes with repeatable contents and compares loaded meshes with their source. Both
 * builders leave vertices and restVertices equal, and the comparison goes by bytes, because a NaN
 * never equals itself as a float.
 */
#include "test_meshes.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

uint32_t Mix(uint32_t value) {
    value ^= value >> 16;
    value *= 0x7feb352du;
    value ^= value >> 15;
    value *= 0x846ca68bu;
    value ^= value >> 16;
    return value;
}

} // namespace

HandMesh PatternMesh(uint32_t vertexCount, uint32_t indexCount, uint32_t width, uint32_t height) {
    HandMesh mesh;
    mesh.width = width;
    mesh.height = height;
    mesh.vertices.resize(vertexCount);
    for (uint32_t i = 0; i < vertexCount; ++i) {
        float* fields = mesh.vertices[i].position;
        for (uint32_t f = 0; f < 5; ++f) {
            // The remainder runs from 0 to 2000, so the value lies between -0.1 and 0.1: a
            // remainder of 1500 gives 0.15 - 0.1 = 0.05.
            fields[f] = static_cast<float>(Mix(i * 5 + f) % 2001) / 10000.0f - 0.1f;
        }
    }
    if (vertexCount > 1) {
        mesh.vertices[1].position[0] = std::numeric_limits<float>::quiet_NaN();
        mesh.vertices[1].uv[1] = std::numeric_limits<float>::infinity();
        mesh.vertices[vertexCount - 1].position[2] = -std::numeric_limits<float>::infinity();
    }
    mesh.restVertices = mesh.vertices;
    mesh.indices.resize(indexCount);
    for (uint32_t i = 0; i < indexCount; ++i) {
        // Indices reach vertexCount + 2, past the last vertex. Adding 3 also keeps the divisor
        // above zero when a mesh has no vertices.
        mesh.indices[i] = Mix(0x10000000u + i) % (vertexCount + 3);
    }
    if (indexCount > 1) {
        mesh.indices[indexCount - 1] = 0xFFFFFFFFu;
    }
    // Widening width first makes the product 64-bit; in 32 bits a large size would wrap and leave
    // too few pixels.
    mesh.pixels.resize(uint64_t{width} * height * 4);
    for (size_t i = 0; i < mesh.pixels.size(); ++i) {
        mesh.pixels[i] = static_cast<uint8_t>(Mix(0x20000000u + static_cast<uint32_t>(i)));
    }
    return mesh;
}

HandMesh MeshWithPositions(const std::vector<std::vector<float>>& positions) {
    HandMesh mesh;
    for (size_t i = 0; i < positions.size(); ++i) {
        VertexPT vertex{{positions[i][0], positions[i][1], positions[i][2]},
                        {static_cast<float>(i), -static_cast<float>(i)}};
        mesh.restVertices.push_back(vertex);
    }
    mesh.vertices = mesh.restVertices;
    return mesh;
}

void ExpectLoadedAs(const HandMesh& loaded, const HandMesh& source) {
    EXPECT_EQ(loaded.width, source.width);
    EXPECT_EQ(loaded.height, source.height);
    EXPECT_TRUE(SameBytes(loaded.vertices, source.vertices));
    EXPECT_TRUE(SameBytes(loaded.restVertices, source.vertices));
    EXPECT_TRUE(SameBytes(loaded.indices, source.indices));
    EXPECT_TRUE(SameBytes(loaded.pixels, source.pixels));
}
