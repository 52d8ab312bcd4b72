#pragma once
#include "label_space.h"

#include <cstdint>
#include <string>
#include <vector>

// Writes text into an RGBA frame (rows top first) with stb_easy_font's
// bitmap glyphs, each glyph pixel drawn as a square of `scale` pixels.
void WriteText(std::vector<uint8_t>& rgba, unsigned width, unsigned height, int x, int y,
               const std::string& text, const uint8_t color[3], int scale = 2);

// The box that WriteText fills for the text at (x, y).
Box TextBox(int x, int y, const std::string& text, int scale = 2);
