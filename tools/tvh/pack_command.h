#pragma once
#include "hand_geometry.h"

#include <string>

struct PackRequest {
    std::string meshPath;    // .gltf, .glb or .obj
    std::string texturePath; // PNG or JPEG; empty: the mesh's own texture
    std::string outputPath;
    std::string uvOrigin = "auto"; // "top", "bottom"; auto: glTF top, OBJ bottom
    GeometryOptions geometry;
};

// `tvh pack`: a mesh and a texture into a hand cache file. Returns the exit
// status; on failure prints one line and writes nothing.
int RunPack(const PackRequest& request);
