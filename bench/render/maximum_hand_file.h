#pragma once
#include <cstdint>
#include <string>

// A hand cache file at every limit of the format (100000 vertices, 1000000
// indices, a 4096 x 4096 texture): the vertices on a 400 x 250 grid over the test
// quad's area, the indices its triangles over and over, the texture a pattern
// tinted per hand. Written piece by piece, so the writer never holds the file.
bool WriteMaximumHandFile(const std::wstring& path, uint8_t tint);

// The file's size in bytes.
uint64_t MaximumHandFileSize();
