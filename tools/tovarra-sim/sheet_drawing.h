#pragma once
#include <cstdint>
#include <vector>

// Drawing on the placement sheet's read-back frame (RGBA rows, top row first).
struct SheetCanvas {
    std::vector<uint8_t>& rgba;
    int width;
    int height;
};

struct Point {
    float x;
    float y;
};

// A line two pixels wide.
void DrawLine(SheetCanvas& canvas, Point from, Point to, const uint8_t color[3]);

// A line with an arrowhead at its end.
void DrawArrow(SheetCanvas& canvas, Point from, Point to, const uint8_t color[3]);

// An arc about centre, from startDegrees over sweepDegrees (counter-clockwise
// as seen when positive), with an arrowhead where it ends; returns that end.
Point DrawArcArrow(SheetCanvas& canvas, Point centre, float radius, float startDegrees,
                   float sweepDegrees, const uint8_t color[3]);

// Grid lines every `step` pixels from the centre inside the rectangle, every
// fifth one brighter, drawn only on pixels of the background colour.
void DrawGrid(SheetCanvas& canvas, int left, int top, int width, int height, Point centre,
              float step, const uint8_t background[3]);
