/*
 * Moves whole files between disk and memory for the tests and compares hand meshes piece by piece.
 * SaveCache encodes a mesh and hands the bytes to WriteBytes, while LoadCache opens the file
 * itself and reports through its result, so a test can expect a refusal. I/O trouble in ReadBytes
 * and WriteBytes is recorded as a test failure instead.
 */
#include "cache_files.h"

#include "hands/hand_cache.h"

#include <gtest/gtest.h>

#include <cstdio>

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return bytes;
    }
    uint8_t chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    std::fclose(file);
    return bytes;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // A fatal assertion returns from this function alone, which is why it must be void; the
    // calling test carries on.
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
}

void WriteText(const std::string& path, const std::string& text) {
    WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool LoadCache(const std::string& path, HandMesh& mesh) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    bool loaded = ReadHandCache(file, mesh);
    std::fclose(file);
    return loaded;
}

void SaveCache(const std::string& path, const HandMesh& mesh) {
    WriteBytes(path, EncodeHandCache(mesh));
}

std::vector<Triangle> TrianglesOf(const HandMesh& mesh) {
    std::vector<Triangle> triangles;
    // One or two leftover indices are dropped: seven indices give two triangles. An index past the
    // vertices makes at() throw.
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        Triangle triangle;
        for (int k = 0; k < 3; ++k) {
            triangle[k] = mesh.vertices.at(mesh.indices[t + k]);
        }
        triangles.push_back(triangle);
    }
    return triangles;
}

bool SameVertex(const VertexPT& a, const VertexPT& b) {
    // Exact comparison: a NaN makes a vertex differ even from itself.
    return a.position[0] == b.position[0] && a.position[1] == b.position[1] &&
           a.position[2] == b.position[2] && a.uv[0] == b.uv[0] && a.uv[1] == b.uv[1];
}
