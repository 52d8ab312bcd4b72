/*
 * Finds room for labels on a drawn sheet. A search tries places in growing square rings around the
 * wanted one; a place is good when it lies in the bounds, keeps clear of the boxes taken and
 * covers only pixels of a free colour. The box returned is added to the taken list, so the order
 * of calls decides who gets the better place.
 */
#include "label_space.h"

#include <algorithm>
#include <cstdlib>

namespace {

bool IsFreePixel(const LabelSpace& space, const SheetCanvas& canvas, int x, int y) {
    const uint8_t* pixel = &canvas.rgba[(size_t(y) * canvas.width + x) * 4];
    for (const auto& color : space.freeColors) {
        if (std::abs(pixel[0] - color[0]) <= 2 && std::abs(pixel[1] - color[1]) <= 2 &&
            std::abs(pixel[2] - color[2]) <= 2) {
            return true;
        }
    }
    return false;
}

// Boxes that only touch do not overlap: one from 0 with width 10 and one at 10 share no pixel.
bool Overlaps(const Box& a, const Box& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

// Inside bounds, every pixel free (one pixel of margin around), off the boxes taken.
bool Fits(const LabelSpace& space, const SheetCanvas& canvas, const Box& box, const Box& bounds) {
    if (box.x < bounds.x || box.y < bounds.y || box.x + box.width > bounds.x + bounds.width ||
        box.y + box.height > bounds.y + bounds.height) {
        return false;
    }
    const Box margin{box.x - 2, box.y - 2, box.width + 4, box.height + 4};
    for (const Box& other : space.taken) {
        if (Overlaps(margin, other)) {
            return false;
        }
    }
    // The margin may reach past the canvas, so the loops are cut to its edges before any pixel is
    // read.
    for (int y = std::max(margin.y, 0); y < std::min(margin.y + margin.height, canvas.height); ++y) {
        for (int x = std::max(margin.x, 0); x < std::min(margin.x + margin.width, canvas.width);
             ++x) {
            if (!IsFreePixel(space, canvas, x, y)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

Box TakeLabelBox(LabelSpace& space, const SheetCanvas& canvas, Box wanted, Box bounds, int reach,
                 bool& found) {
    // Rings of growing distance around the wanted place, nearest first.
    for (int distance = 0; distance <= reach; distance += 3) {
        for (int dy = -distance; dy <= distance; dy += 3) {
            for (int dx = -distance; dx <= distance; dx += 3) {
                // Keeps the rim of the square only, as its inside was tried at smaller distances:
                // distance 3 leaves 8 places.
                if (std::max(std::abs(dx), std::abs(dy)) != distance) {
                    continue;
                }
                const Box box{wanted.x + dx, wanted.y + dy, wanted.width, wanted.height};
                if (Fits(space, canvas, box, bounds)) {
                    space.taken.push_back(box);
                    found = true;
                    return box;
                }
            }
        }
    }
    found = false;
    Box box = wanted;
    // The inner max keeps the upper limit from falling below the lower one when the box is wider
    // than the bounds, which std::clamp does not allow.
    box.x = std::clamp(box.x, bounds.x, std::max(bounds.x, bounds.x + bounds.width - box.width));
    box.y = std::clamp(box.y, bounds.y, std::max(bounds.y, bounds.y + bounds.height - box.height));
    space.taken.push_back(box);
    return box;
}
