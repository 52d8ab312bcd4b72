#pragma once
#include "hand_geometry.h"

#include <cstdint>
#include <string>

struct PackRequest {
    std::string meshPath;    // .gltf, .glb or .obj
    std::string texturePath; // PNG or JPEG; empty: the mesh's own texture
    std::string outputPath;
    std::string uvOrigin = "auto"; // "top", "bottom"; auto: glTF top, OBJ bottom
    std::string material;          // keep only this material's parts ("" keeps all)
    uint32_t maxTexture = 0;       // scale a larger texture down to this side; 0: refuse it
    bool bindPose = false;         // a skinned glTF as bound, not as posed
    std::string animation;         // glTF: pose it as this animation does at animationSeconds
    double animationSeconds = 0.0;
    GeometryOptions geometry;
};

// `tvh pack`: a mesh and a texture into a hand cache file. Returns the exit
// status; on failure prints one line and writes nothing.
int RunPack(const PackRequest& request);
