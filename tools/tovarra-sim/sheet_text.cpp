/*
 * Draws text into an RGBA frame as filled rectangles and measures the box it needs. WriteText has
 * stb_easy_font turn the string into quads and fills them pixel by pixel; TextBox asks the same
 * library for the extent and touches no frame.
 */
#include "sheet_text.h"

#include <stb_easy_font.h>

#include <algorithm>
#include <cstring>

namespace {

// Must match the 16-byte vertex that stb_easy_font writes: three floats, then four colour bytes.
struct FontVertex {
    float x, y, z;
    uint8_t color[4];
};

} // namespace

void WriteText(std::vector<uint8_t>& rgba, unsigned width, unsigned height, int x, int y,
               const std::string& text, const uint8_t color[3], int scale) {
    // About 300 bytes a character plus 64 spare vertices: ten characters get 187 + 64 = 251.
    std::vector<FontVertex> quads(text.size() * 300 / sizeof(FontVertex) + 64);
    std::string copy = text; // the library's parameter is not const
    int count = stb_easy_font_print(0, 0, copy.data(), nullptr, quads.data(),
                                    int(quads.size() * sizeof(FontVertex)));
    // Each quad is an axis-aligned rectangle: its first and third corners.
    for (int q = 0; q < count; ++q) {
        const FontVertex& a = quads[size_t(q) * 4];
        const FontVertex& c = quads[size_t(q) * 4 + 2];
        int x0 = x + int(std::min(a.x, c.x) * scale), x1 = x + int(std::max(a.x, c.x) * scale);
        int y0 = y + int(std::min(a.y, c.y) * scale), y1 = y + int(std::max(a.y, c.y) * scale);
        // Clipped to the frame, so text may start at negative coordinates or run past an edge.
        for (int py = std::max(y0, 0); py < std::min(y1, int(height)); ++py) {
            for (int px = std::max(x0, 0); px < std::min(x1, int(width)); ++px) {
                uint8_t* pixel = &rgba[(size_t(py) * width + px) * 4];
                std::memcpy(pixel, color, 3);
                pixel[3] = 255;
            }
        }
    }
}

Box TextBox(int x, int y, const std::string& text, int scale) {
    std::string copy = text; // the library's parameter is not const
    // A line counts 12 units, 3 of them spacing below: one line at scale 2 is 18 pixels high.
    return Box{x, y, stb_easy_font_width(copy.data()) * scale,
               (stb_easy_font_height(copy.data()) - 3) * scale};
}
