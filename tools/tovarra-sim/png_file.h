#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Writes RGBA rows (top row first) as a PNG file; false on failure.
bool WritePng(const std::wstring& path, uint32_t width, uint32_t height,
              const std::vector<uint8_t>& rgba);
