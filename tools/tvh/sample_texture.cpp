#include "sample_hand.h"

#include <cmath>

namespace {

struct Colour {
    float r, g, b;
};

constexpr Colour kBackSkin = {196, 140, 108};
constexpr Colour kPalmSkin = {226, 178, 152};
constexpr Colour kNail = {236, 198, 188};
constexpr Colour kNailRim = {176, 124, 108};
constexpr Colour kNailEdge = {248, 236, 228};
constexpr float kCreaseShade = 0.78f;

Colour Mix(Colour a, Colour b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Colour Shade(Colour c, float factor) {
    return {c.r * factor, c.g * factor, c.b * factor};
}

// A fixed integer hash: the same grain on every platform.
uint32_t Hash(uint32_t x, uint32_t y) {
    uint32_t h = x * 374761393u + y * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

uint8_t Channel(float value) {
    value = value < 0.0f ? 0.0f : (value > 255.0f ? 255.0f : value);
    return static_cast<uint8_t>(value + 0.5f);
}

// Distance of (u, v) from the segment (u0, v0)-(u1, v1), in cell texels.
float DistanceToSegment(float u, float v, float u0, float v0, float u1, float v1) {
    float span = static_cast<float>(kSampleCellSpan);
    float px = (u - u0) * span, py = (v - v0) * span;
    float dx = (u1 - u0) * span, dy = (v1 - v0) * span;
    float t = (px * dx + py * dy) / (dx * dx + dy * dy);
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    float ex = px - dx * t, ey = py - dy * t;
    return std::sqrt(ex * ex + ey * ey);
}

// The palm's three creases on its palm side (v from 0.5, the little-finger
// edge, to 1, the thumb's edge), as broken lines of (u, v) points.
bool OnPalmCrease(float u, float v) {
    static const float kCreases[3][4][2] = {
        {{0.93f, 0.53f},
         {0.82f, 0.62f},
         {0.80f, 0.72f},
         {0.90f, 0.84f}}, // across, under the fingers
        {{0.45f, 0.55f}, {0.55f, 0.66f}, {0.62f, 0.80f}, {0.62f, 0.95f}}, // across the middle
        {{0.10f, 0.84f}, {0.28f, 0.82f}, {0.48f, 0.86f}, {0.60f, 0.96f}}, // round the thumb's root
    };
    for (const auto& crease : kCreases) {
        for (int i = 0; i < 3; ++i) {
            if (DistanceToSegment(u, v, crease[i][0], crease[i][1], crease[i + 1][0],
                                  crease[i + 1][1]) < 0.8f) {
                return true;
            }
        }
    }
    return false;
}

// Finger and thumb parts: wrinkles over the joint at the base (back of the
// hand) and a crease under it (palm side).
bool OnJointLine(float u, float v, bool fromPalm) {
    float back = v - 0.25f;
    if (!fromPalm && back > -0.09f && back < 0.09f) {
        for (float line : {0.05f, 0.10f, 0.15f}) {
            float bend = line + 2.0f * back * back; // wrinkles bow towards the tip
            if (std::fabs(u - bend) * kSampleCellSpan < 0.6f) {
                return true;
            }
        }
    }
    return v > 0.62f && v < 0.88f && u > 0.03f && u < 0.06f;
}

// 0 outside the nail, 1 on the nail, 2 on its rim, 3 on its free edge.
int NailPart(float u, float v) {
    float du = (u - 0.66f) / 0.27f;
    float dv = (v - 0.25f) / 0.09f;
    float inside = du < 0.0f ? du * du + dv * dv : dv * dv; // round at the root, square at the tip
    if (u > 0.93f || inside > 1.0f) {
        return 0;
    }
    if (inside > 0.72f) {
        return 2;
    }
    return u > 0.86f ? 3 : 1;
}

Colour PaintTexel(int x, int y) {
    int cell = (y / kSampleCellSide) * 4 + x / kSampleCellSide;
    float u =
        (static_cast<float>(x % kSampleCellSide - kSampleCellMargin) + 0.5f) / kSampleCellSpan;
    float v =
        (static_cast<float>(y % kSampleCellSide - kSampleCellMargin) + 0.5f) / kSampleCellSpan;
    float around = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    // 0.25 is the back of the hand, 0.75 the palm side.
    float fromBack = std::fabs(around - 0.25f);
    fromBack = fromBack > 0.5f ? 1.0f - fromBack : fromBack;
    Colour colour = Mix(kBackSkin, kPalmSkin, fromBack * 2.0f);
    bool distal = cell == kSampleThumbCell + 2 ||
                  (cell >= kSampleFingerCell && (cell - kSampleFingerCell) % 3 == 2);
    if (cell == kSamplePalmCell) {
        bool knuckles = u > 0.88f && u < 0.91f && around < 0.5f;
        if (knuckles || OnPalmCrease(u, around)) {
            colour = Shade(colour, kCreaseShade);
        }
    } else {
        bool fromPalm = cell >= kSampleFingerCell && (cell - kSampleFingerCell) % 3 == 0;
        if (OnJointLine(u, around, fromPalm)) {
            colour = Shade(colour, kCreaseShade);
        }
        int nail = distal ? NailPart(u, around) : 0;
        colour = nail == 1 ? kNail : (nail == 2 ? kNailRim : (nail == 3 ? kNailEdge : colour));
    }
    uint32_t grain = Hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    float light = static_cast<float>(grain % 13) - 6.0f;
    return {colour.r + light, colour.g + light, colour.b + light};
}

} // namespace

void PaintSampleTexture(HandMesh& mesh) {
    mesh.width = kSampleTextureSide;
    mesh.height = kSampleTextureSide;
    mesh.pixels.resize(size_t{mesh.width} * mesh.height * 4);
    for (int y = 0; y < kSampleTextureSide; ++y) {
        for (int x = 0; x < kSampleTextureSide; ++x) {
            Colour colour = PaintTexel(x, y);
            uint8_t* texel = &mesh.pixels[(static_cast<size_t>(y) * kSampleTextureSide + x) * 4];
            texel[0] = Channel(colour.r);
            texel[1] = Channel(colour.g);
            texel[2] = Channel(colour.b);
            texel[3] = 255;
        }
    }
}
