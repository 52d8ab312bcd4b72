#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Rgba {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> texels; // first row first
};

// Every texel differs from every other, rows most of all.
Rgba PatternImage(uint32_t width, uint32_t height);
Rgba FlippedRows(const Rgba& image);

void WritePng(const std::string& path, const Rgba& image);
void WriteJpeg(const std::string& path, const Rgba& image);
std::vector<uint8_t> EncodePngBytes(const Rgba& image);
// Decodes a PNG or JPEG file with stb_image; width 0 when it cannot.
Rgba DecodeImage(const std::string& path);
