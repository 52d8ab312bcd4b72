#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One corner of a triangle as a modelling format gives it.
struct Corner {
    float position[3];
    float uv[2];
};

// A mesh read from a modelling format: three corners per triangle in the
// source's winding, and the texture the mesh names for itself, if any.
struct ImportedMesh {
    std::vector<Corner> corners;
    bool uvOriginTop = true;           // v = 0 is the texture's first row
    std::vector<uint8_t> textureBytes; // the mesh's own texture, still encoded
    std::string texturePath;           // or the file that holds it
    std::string textureName;           // names the mesh's own texture in messages
    std::string textureProblem;        // why the mesh's own texture cannot be had
};
