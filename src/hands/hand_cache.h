#pragma once
#include "hands/hand_mesh.h"

#include <cstdint>
#include <cstdio>
#include <vector>

// The hand cache file: "TVRHAND1", then V, I, W, H as little-endian u32, then V
// vertices (five floats each), I u32 indices and W x H RGBA texels. Anything
// after the texels is never read.
inline constexpr char kHandCacheMagic[8] = {'T', 'V', 'R', 'H', 'A', 'N', 'D', '1'};
inline constexpr uint64_t kHandCacheHeaderSize = 24;
inline constexpr uint32_t kMaxHandVertices = 100000;
inline constexpr uint32_t kMaxHandIndices = 1000000;
inline constexpr uint32_t kMaxHandTextureSide = 4096;

// The header's limit tests in the reader's order, and the first that fails.
enum class HandCacheHeaderFault {
    None,
    NoVertices,
    NoIndices,
    NoWidth,
    NoHeight,
    TooManyVertices,
    TooManyIndices,
    TooWide,
    TooTall,
};
HandCacheHeaderFault CheckHandCacheHeader(uint32_t vertexCount, uint32_t indexCount, uint32_t width,
                                          uint32_t height);

// The number of meaningful bytes of a file with this header.
uint64_t HandCacheFileSize(uint32_t vertexCount, uint32_t indexCount, uint32_t width,
                           uint32_t height);

// Reads a hand cache file from its start into the mesh. True when the whole file
// was read and accepted; then restVertices equals vertices. On false the mesh
// holds no arrays. Never throws; the caller closes the file.
bool ReadHandCache(std::FILE* file, HandMesh& mesh);

// The bytes of a hand cache file holding the mesh's vertices, indices and texture
// (no limit is checked: tests write files beyond them too).
std::vector<uint8_t> EncodeHandCache(const HandMesh& mesh);
