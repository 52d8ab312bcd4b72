#pragma once
#include <cstdint>
#include <string>

// A hand cache file at every limit of the format (100000 vertices, 1000000
// indices, a 4096 x 4096 texture): the vertices on a 400 x 250 grid over the test
// quad's area, the indices its triangles over and over, the texture a pattern
// tinted per hand. Written piece by piece, so the writer never holds the file.
bool WriteMaximumHandFile(const std::wstring& path, uint8_t tint);

// A hand of columns x rows vertices on a grid over the test quad's area, its
// grid's triangles over and over as the indices, a square texture.
struct GridHandShape {
    uint32_t columns;
    uint32_t rows;
    uint32_t indices;
    uint32_t textureSide;
};
bool WriteGridHandFile(const std::wstring& path, const GridHandShape& shape, uint8_t tint);

// The file's size in bytes.
uint64_t MaximumHandFileSize();
