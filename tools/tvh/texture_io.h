#pragma once
#include "hands/hand_mesh.h"

#include <cstdint>
#include <string>
#include <vector>

// The largest side that --max-texture scales down (a 1 GiB image decoded).
inline constexpr uint32_t kMaxScaledTextureSide = 16384;

// Decodes a PNG or JPEG image into the mesh's texture: RGBA texels, first row
// first. With maxSide (at most the file format's limit) a larger image is
// scaled down to fit it; with 0 it is refused. False, with a message, for other
// data, a broken image or one beyond the limits. `scaledFrom` gets the image's
// own width and height when it was scaled, else stays as it is.
bool DecodeTexture(const std::vector<uint8_t>& encoded, uint32_t maxSide, HandMesh& mesh,
                   std::string& problem, std::string* scaledFrom = nullptr);

// The mesh's texture as an RGBA PNG.
bool EncodePng(const HandMesh& mesh, std::vector<uint8_t>& png, std::string& problem);
