#pragma once
#include "sheet_drawing.h"

#include <array>
#include <cstdint>
#include <vector>

struct Box {
    int x;
    int y;
    int width;
    int height;
};

// Where the placement sheet's labels may go: on pixels of the free colours
// (the background and the grid), never over another label's box.
struct LabelSpace {
    std::vector<std::array<uint8_t, 3>> freeColors;
    std::vector<Box> taken;
};

// The box nearest to `wanted` (its size kept, moved by at most `reach` pixels)
// that lies inside `bounds`, on free pixels only and off every box taken, and
// takes it. When there is none, the wanted box, kept inside bounds, and
// `found` false.
Box TakeLabelBox(LabelSpace& space, const SheetCanvas& canvas, Box wanted, Box bounds, int reach,
                 bool& found);
