/*
 * Draws lines, arrows, arcs and a grid straight into the RGBA bytes of a canvas. Shapes are broken
 * down into DrawLine calls, and each pixel is written by Plot, which clips to the canvas, so
 * shapes may run over its edges. The grid instead tests each pixel against the background first,
 * so it stays behind what is already drawn.
 */
#include "sheet_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float kPi = 3.14159265f;

void Plot(SheetCanvas& canvas, int x, int y, const uint8_t color[3]) {
    if (x >= 0 && y >= 0 && x < canvas.width && y < canvas.height) {
        uint8_t* pixel = &canvas.rgba[(size_t(y) * canvas.width + x) * 4];
        std::memcpy(pixel, color, 3);
        pixel[3] = 255;
    }
}

// Allows a difference of 2 per channel, so slightly rounded background values still match. It does
// no bounds check; the caller has to pass a pixel inside the canvas.
bool IsBackground(const SheetCanvas& canvas, int x, int y, const uint8_t background[3]) {
    const uint8_t* pixel = &canvas.rgba[(size_t(y) * canvas.width + x) * 4];
    for (int c = 0; c < 3; ++c) {
        if (std::abs(int(pixel[c]) - int(background[c])) > 2) {
            return false;
        }
    }
    return true;
}

} // namespace

void DrawLine(SheetCanvas& canvas, Point from, Point to, const uint8_t color[3]) {
    const float length = std::hypot(to.x - from.x, to.y - from.y);
    // Samples every half pixel so that the line has no gaps: a length of 10 gives 20 steps. The
    // minimum of 1 keeps a zero-length line from dividing by zero.
    const int steps = std::max(1, int(length * 2));
    for (int i = 0; i <= steps; ++i) {
        const float t = float(i) / float(steps);
        const int x = int(std::lround(from.x + (to.x - from.x) * t));
        const int y = int(std::lround(from.y + (to.y - from.y) * t));
        Plot(canvas, x, y, color);
        Plot(canvas, x + 1, y, color);
        Plot(canvas, x, y + 1, color);
    }
}

void DrawArrow(SheetCanvas& canvas, Point from, Point to, const uint8_t color[3]) {
    DrawLine(canvas, from, to, color);
    const float angle = std::atan2(to.y - from.y, to.x - from.x);
    for (float side : {-1.0f, 1.0f}) {
        // Each wing points backwards from the tip, 0.45 radians to either side. For an arrow
        // pointing right, the wings end about 7.2 pixels left of the tip and 3.5 above and below
        // it.
        const float wing = angle + kPi + side * 0.45f;
        DrawLine(canvas, to, {to.x + 8 * std::cos(wing), to.y + 8 * std::sin(wing)}, color);
    }
}

Point DrawArcArrow(SheetCanvas& canvas, Point centre, float radius, float startDegrees,
                   float sweepDegrees, const uint8_t color[3]) {
    auto at = [&](float degrees) {
        const float a = degrees * kPi / 180.0f;
        // Subtracts the sine because rows count downwards: 90 degrees lands above the centre.
        return Point{centre.x + radius * std::cos(a), centre.y - radius * std::sin(a)};
    };
    const int segments = 48;
    Point last = at(startDegrees);
    // Stops one segment short. The 48th is drawn as the arrow, so the head follows the arc's
    // direction at its end; a 90-degree sweep has segments of 1.875 degrees.
    for (int i = 1; i < segments; ++i) {
        Point next = at(startDegrees + sweepDegrees * float(i) / segments);
        DrawLine(canvas, last, next, color);
        last = next;
    }
    const Point end = at(startDegrees + sweepDegrees);
    DrawArrow(canvas, last, end, color);
    return end;
}

void DrawGrid(SheetCanvas& canvas, int left, int top, int width, int height, Point centre,
              float step, const uint8_t background[3]) {
    const uint8_t fine[3] = {52, 57, 68}, bold[3] = {78, 84, 98};
    auto line = [&](bool vertical, float at, bool strong) {
        const int position = int(std::lround(at));
        const int from = vertical ? top : left, to = vertical ? top + height : left + width;
        for (int i = from; i < to; ++i) {
            const int x = vertical ? position : i, y = vertical ? i : position;
            // The bounds come before IsBackground, which reads the pixel unchecked.
            if (x >= left && x < left + width && y >= top && y < top + height &&
                x < canvas.width && y < canvas.height && IsBackground(canvas, x, y, background)) {
                Plot(canvas, x, y, strong ? bold : fine);
            }
        }
    };
    // Counts a full width to each side, so any centre inside the rectangle is covered; lines that
    // fall outside are dropped in the lambda. A width of 100 with step 20 gives k from -5 to 5,
    // with -5, 0 and 5 bold. step must be above zero.
    for (int k = -int(width / step); k <= int(width / step); ++k) {
        line(true, centre.x + float(k) * step, k % 5 == 0);
    }
    for (int k = -int(height / step); k <= int(height / step); ++k) {
        line(false, centre.y + float(k) * step, k % 5 == 0);
    }
}
