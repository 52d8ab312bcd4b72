#pragma once
#include "hands/hand_mesh.h"

#include <cstdint>
#include <string>
#include <vector>

// What a hand cache file holds, and whether the DLL's reader takes it.
struct CacheInspection {
    uint64_t fileSize = 0;
    bool magicMatches = false;
    int headerFieldsRead = 0; // of vertex count, index count, width, height
    uint32_t vertexCount = 0;
    uint32_t indexCount = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool accepted = false;
    std::string rejection; // why the reader refuses the file
    HandMesh mesh;         // the file as the DLL loads it, when accepted
};

// Reads the file with the DLL's own reader. False only when the file cannot be
// opened or read at all (then error names the file and the problem).
bool InspectHandCacheFile(const std::string& path, CacheInspection& inspection, std::string& error);

// What the DLL accepts silently but cannot draw as meant: indices at or beyond
// the vertex count, an index count that is not a multiple of three, non-finite
// floats. One line for each kind of problem.
std::vector<std::string> FindMeshProblems(const HandMesh& mesh);
