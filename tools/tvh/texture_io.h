#pragma once
#include "hands/hand_mesh.h"

#include <cstdint>
#include <string>
#include <vector>

// Decodes a PNG or JPEG image into the mesh's texture: RGBA texels, first row
// first. False, with a message, for other data, a broken image or one beyond the
// file format's limits.
bool DecodeTexture(const std::vector<uint8_t>& encoded, HandMesh& mesh, std::string& problem);

// Turns the texture upside down: between "v = 0 is the first row" and "v = 0 is
// the last row" (OBJ's way), exactly and reversibly.
void FlipTextureRows(HandMesh& mesh);

// The mesh's texture as an RGBA PNG.
bool EncodePng(const HandMesh& mesh, std::vector<uint8_t>& png, std::string& problem);
