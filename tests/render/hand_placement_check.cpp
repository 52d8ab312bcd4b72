/*
 * Predicts where points of the test quad land on screen and compares the image at those pixels.
 * Each texture coordinate becomes a point on the quad, which the reference correction, the palm
 * and the view-projection take to a pixel position, rounded down to the pixel that contains it.
 */
#include "hand_placement_check.h"

#include "reference_transform.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Texture coordinates well inside the quadrants, and points well outside the quad.
const float kInside[] = {0.12f, 0.3f, 0.7f, 0.88f};
const float kOutside[][2] = {{-0.35f, 0.5f}, {1.35f, 0.5f}, {0.5f, -0.45f}, {0.5f, 1.45f}};

} // namespace

void ExpectHandAt(const Image& image, HandScenario& s, const HandSettings& settings,
                  const HandColors& colors, int scissorRight) {
    Matrix4d correction = ReferenceCorrection(settings, s.palm);
    for (float u : kInside) {
        for (float v : kInside) {
            float point[3];
            QuadPoint(u, v, point);
            PixelPoint pixel =
                ProjectToPixel(s.viewProj, s.palm, correction, point, kSceneSize, kSceneSize);
            int x = int(std::floor(pixel.x));
            int y = int(std::floor(pixel.y));
            // The right edge is exclusive: with scissorRight at 64, pixel 63 must show the quad
            // and pixel 64 the clear colour.
            Rgba expected = x < scissorRight ? QuadColor(colors, u, v) : kClearColor;
            EXPECT_TRUE(ColorNear(image, x, y, expected)) << "uv (" << u << ", " << v << ")";
        }
    }
    for (const auto& uv : kOutside) {
        float point[3];
        QuadPoint(uv[0], uv[1], point);
        PixelPoint pixel =
            ProjectToPixel(s.viewProj, s.palm, correction, point, kSceneSize, kSceneSize);
        EXPECT_TRUE(
            ColorNear(image, int(std::floor(pixel.x)), int(std::floor(pixel.y)), kClearColor))
            << "uv (" << uv[0] << ", " << uv[1] << ")";
    }
}

