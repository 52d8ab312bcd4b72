#pragma once
#include "hands/hand_mesh.h"

#include <cstdint>
#include <string>
#include <vector>

// The mesh as glTF 2.0: one node with one triangle list (POSITION, TEXCOORD_0,
// 32-bit indices, the file's own order) and a material with the PNG as its
// base-colour texture. A .gltf embeds its buffer and names the PNG file
// `imageFile` beside it; a .glb (binary) holds the PNG itself.
bool EncodeGltf(const HandMesh& mesh, const std::vector<uint8_t>& png, bool binary,
                const std::string& imageFile, std::vector<uint8_t>& bytes, std::string& problem);
