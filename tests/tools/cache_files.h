#pragma once
#include "hands/hand_mesh.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteText(const std::string& path, const std::string& text);

// Loads a hand cache file with the DLL's own reader.
bool LoadCache(const std::string& path, HandMesh& mesh);
// Writes the mesh as a hand cache file with the format's own encoder.
void SaveCache(const std::string& path, const HandMesh& mesh);

// Each triangle as its three vertices, in the stored winding.
using Triangle = std::array<VertexPT, 3>;
std::vector<Triangle> TrianglesOf(const HandMesh& mesh);

bool SameVertex(const VertexPT& a, const VertexPT& b);
