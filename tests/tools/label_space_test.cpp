// The placement sheet's label places: never over a drawn pixel (a hand, an
// arrow) nor another label, inside the panel, as near the wanted place as that
// allows.
#include "label_space.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// The sheet's size in pixels. The boxes, panel and random ranges below are measured against it: a
// 40 by 12 label wanted at most at (149, 99) ends at (189, 111), inside 200 by 120.
constexpr int kWidth = 200, kHeight = 120;
const uint8_t kBackground[3] = {30, 34, 42};
const uint8_t kSkin[3] = {220, 160, 130};

// rgba stands before canvas because members are initialised in the order of their declaration, and
// canvas is built from it.
struct Sheet {
    std::vector<uint8_t> rgba = std::vector<uint8_t>(size_t(kWidth) * kHeight * 4);
    SheetCanvas canvas{rgba, kWidth, kHeight};
    LabelSpace space;
    Sheet() {
        Paint({0, 0, kWidth, kHeight}, kBackground);
        // The background is the one colour listed as free, so whatever Paint draws in kSkin is
        // something a label has to avoid.
        space.freeColors = {{kBackground[0], kBackground[1], kBackground[2]}};
    }
    // Does no clipping: the box must lie inside the sheet, or the writes leave the buffer.
    void Paint(Box box, const uint8_t color[3]) {
        for (int y = box.y; y < box.y + box.height; ++y) {
            for (int x = box.x; x < box.x + box.width; ++x) {
                // Rows lie one after another, four bytes a pixel: (45, 40) starts at byte (40 *
                // 200 + 45) * 4 = 32180.
                uint8_t* pixel = &rgba[(size_t(y) * kWidth + x) * 4];
                pixel[0] = color[0], pixel[1] = color[1], pixel[2] = color[2], pixel[3] = 255;
            }
        }
    }
    // Compares the red byte alone, which is enough for the two colours used here: 30 in the
    // background, 220 in the skin.
    int DrawnPixelsIn(Box box) const {
        int count = 0;
        for (int y = box.y; y < box.y + box.height; ++y) {
            for (int x = box.x; x < box.x + box.width; ++x) {
                count += rgba[(size_t(y) * kWidth + x) * 4] != kBackground[0] ? 1 : 0;
            }
        }
        return count;
    }
};

// Boxes that only touch do not overlap: one from x 60 with width 70 ends where another at x 130
// begins, and 130 < 130 is false.
bool Overlap(const Box& a, const Box& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

const Box kPanel{0, 0, kWidth, kHeight};

TEST(LabelSpace, AFreeWantedPlaceIsTakenAsItIs) {
    Sheet sheet;
    bool found = false;
    const Box box = TakeLabelBox(sheet.space, sheet.canvas, {50, 40, 60, 14}, kPanel, 90, found);
    EXPECT_TRUE(found);
    EXPECT_EQ(box.x, 50);
    EXPECT_EQ(box.y, 40);
}

TEST(LabelSpace, ALabelWantedOnTheHandMovesOffItAndStaysNear) {
    Sheet sheet;
    sheet.Paint({40, 30, 50, 40}, kSkin); // the hand
    bool found = false;
    const Box box = TakeLabelBox(sheet.space, sheet.canvas, {45, 40, 60, 14}, kPanel, 90, found);
    ASSERT_TRUE(found);
    EXPECT_EQ(sheet.DrawnPixelsIn(box), 0);
    // The hand covers rows 30 to 69, so the nearest clear box is 24 rows up, at y 16; 45 leaves
    // some slack without letting the label wander off.
    EXPECT_LE(std::max(std::abs(box.x - 45), std::abs(box.y - 40)), 45);
}

TEST(LabelSpace, TwoLabelsWantedInOnePlaceDoNotMeet) {
    Sheet sheet;
    bool first = false, second = false;
    const Box a = TakeLabelBox(sheet.space, sheet.canvas, {60, 50, 70, 14}, kPanel, 90, first);
    // The same wish and the same space as the first call, so the second label has to give way to
    // the first.
    const Box b = TakeLabelBox(sheet.space, sheet.canvas, {60, 50, 70, 14}, kPanel, 90, second);
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(Overlap(a, b));
}

TEST(LabelSpace, ALabelStaysInsideItsPanel) {
    Sheet sheet;
    bool found = false;
    // As wanted, the box would end at x 230 and y 124; inside the panel its corner can be at most
    // (140, 106).
    const Box box = TakeLabelBox(sheet.space, sheet.canvas, {170, 110, 60, 14}, kPanel, 90, found);
    ASSERT_TRUE(found);
    EXPECT_GE(box.x, 0);
    EXPECT_GE(box.y, 0);
    EXPECT_LE(box.x + box.width, kWidth);
    EXPECT_LE(box.y + box.height, kHeight);
}

TEST(LabelSpace, WithNoRoomTheLabelIsSaidNotFoundAndKeptInsideThePanel) {
    Sheet sheet;
    sheet.Paint(kPanel, kSkin);
    // Starts as true, so the check below passes only if the call itself sets it to false.
    bool found = true;
    const Box box = TakeLabelBox(sheet.space, sheet.canvas, {190, 115, 60, 14}, kPanel, 30, found);
    EXPECT_FALSE(found);
    EXPECT_LE(box.x + box.width, kWidth);
    EXPECT_LE(box.y + box.height, kHeight);
}

// Many labels among scattered drawn shapes: each one found lies on free pixels
// only and meets no other.
TEST(LabelSpace, ManyLabelsAmongShapesNeverCoverAShapeOrEachOther) {
    // A fixed seed gives the same shapes and labels on every run, so a reported round and label
    // can be found again.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        Sheet sheet;
        for (int shape = 0; shape < 6; ++shape) {
            const int w = 5 + int(random() % 30), h = 5 + int(random() % 30);
            // The corner is drawn below kWidth - w and kHeight - h, which keeps the shape on the
            // sheet, as Paint needs.
            sheet.Paint({int(random() % (kWidth - w)), int(random() % (kHeight - h)), w, h}, kSkin);
        }
        std::vector<Box> found;
        for (int label = 0; label < 8; ++label) {
            bool ok = false;
            const Box box = TakeLabelBox(sheet.space, sheet.canvas,
                                         {int(random() % 150), int(random() % 100), 40, 12},
                                         kPanel, 90, ok);
            if (!ok) {
                continue;
            }
            EXPECT_EQ(sheet.DrawnPixelsIn(box), 0) << "round " << round << " label " << label;
            for (const Box& other : found) {
                EXPECT_FALSE(Overlap(box, other)) << "round " << round << " label " << label;
            }
            found.push_back(box);
        }
        // Without a minimum the test would also pass if no label were ever placed.
        EXPECT_GE(found.size(), 4u) << "round " << round;
    }
}

} // namespace
