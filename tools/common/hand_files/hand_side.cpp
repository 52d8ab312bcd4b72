#include "hand_side.h"

#include "file_io.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

// Slices of the hand across x; the thumb covers a few of them.
constexpr int kSlices = 40;
// How far the thumb must stand out, as a share of the hand's width, and how
// much more than the other side's outline does.
constexpr float kSureShare = 0.15f;
constexpr float kSureLead = 3.0f;
constexpr float kLikelyShare = 0.05f;
constexpr float kLikelyLead = 1.5f;

struct Outline {
    float low[kSlices];
    float high[kSlices];
};

struct Point {
    float x, z;
};

// Widens each slice's z range by the part of the triangle that lies in it: the
// triangle's corners inside and its edges' crossings of the slice's borders.
void AddTriangle(const Point corner[3], float start, float width, Outline& outline) {
    float lowX = std::min({corner[0].x, corner[1].x, corner[2].x});
    float highX = std::max({corner[0].x, corner[1].x, corner[2].x});
    // Finite: the corners lie within the bounds, whose extent is finite.
    int first = std::clamp(static_cast<int>((lowX - start) / width), 0, kSlices - 1);
    int last = std::clamp(static_cast<int>((highX - start) / width), 0, kSlices - 1);
    for (int s = first; s <= last; ++s) {
        float from = start + width * s;
        float to = s == kSlices - 1 ? std::numeric_limits<float>::infinity() : from + width;
        auto add = [&](float z) {
            outline.low[s] = std::min(outline.low[s], z);
            outline.high[s] = std::max(outline.high[s], z);
        };
        for (int k = 0; k < 3; ++k) {
            const Point& a = corner[k];
            const Point& b = corner[(k + 1) % 3];
            if (a.x >= from && a.x <= to) {
                add(a.z);
            }
            for (float border : {from, to}) {
                if ((a.x - border) * (b.x - border) < 0.0f) {
                    add(a.z + (b.z - a.z) * (border - a.x) / (b.x - a.x));
                }
            }
        }
    }
}

struct StandOut {
    float amount = 0.0f; // how far the outline stands out past all of it nearer the fingertips
    int first = 0;       // the slices where it stands out at least half as far
    int last = 0;
};

// `reach[s]`: how far the outline reaches to one side in slice s (NaN: empty).
StandOut StandOutOf(const float reach[kSlices]) {
    float after[kSlices];
    float lowest = std::numeric_limits<float>::infinity();
    for (int s = kSlices - 1; s >= 0; --s) {
        after[s] = lowest;
        if (!std::isnan(reach[s])) {
            lowest = std::min(lowest, reach[s]);
        }
    }
    StandOut best;
    for (int s = 0; s < kSlices; ++s) {
        if (!std::isnan(reach[s]) && std::isfinite(after[s]) && reach[s] - after[s] > best.amount) {
            best.amount = reach[s] - after[s];
            best.first = best.last = s;
        }
    }
    if (best.amount <= 0.0f) {
        return best;
    }
    int peak = best.first;
    auto standsOut = [&](int s) {
        return !std::isnan(reach[s]) && std::isfinite(after[s]) &&
               reach[s] - after[peak] >= best.amount / 2.0f;
    };
    while (best.first > 0 && standsOut(best.first - 1)) {
        --best.first;
    }
    while (best.last + 1 < kSlices && standsOut(best.last + 1)) {
        ++best.last;
    }
    return best;
}

std::string Number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", static_cast<double>(value));
    return text;
}

} // namespace

HandSide SideFromGeometry(const HandMesh& mesh) {
    HandSide side;
    float lowX = std::numeric_limits<float>::infinity(), highX = -lowX;
    float lowZ = lowX, highZ = -lowX;
    for (const VertexPT& vertex : mesh.vertices) {
        if (std::isfinite(vertex.position[0]) && std::isfinite(vertex.position[2])) {
            lowX = std::min(lowX, vertex.position[0]);
            highX = std::max(highX, vertex.position[0]);
            lowZ = std::min(lowZ, vertex.position[2]);
            highZ = std::max(highZ, vertex.position[2]);
        }
    }
    if (!(highX > lowX) || !(highZ > lowZ)) {
        side.evidence = "it has no extent to tell by";
        return side;
    }
    float width = (highX - lowX) / kSlices;
    if (!std::isfinite(width) || !(width > 0.0f)) { // a slice's place would not be a number
        side.evidence = "its extent is too large to tell by";
        return side;
    }
    Outline outline;
    std::fill(std::begin(outline.low), std::end(outline.low),
              std::numeric_limits<float>::infinity());
    std::fill(std::begin(outline.high), std::end(outline.high),
              -std::numeric_limits<float>::infinity());
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        Point corner[3];
        bool usable = true;
        for (int k = 0; k < 3; ++k) {
            uint32_t index = mesh.indices[t + k];
            usable = usable && index < mesh.vertices.size();
            if (usable) {
                const float* p = mesh.vertices[index].position;
                corner[k] = {p[0], p[2]};
                usable = std::isfinite(p[0]) && std::isfinite(p[2]);
            }
        }
        if (usable) {
            AddTriangle(corner, lowX, width, outline);
        }
    }
    float towardsPlus[kSlices], towardsMinus[kSlices];
    for (int s = 0; s < kSlices; ++s) {
        bool empty = outline.low[s] > outline.high[s];
        towardsPlus[s] = empty ? std::nanf("") : outline.high[s];
        towardsMinus[s] = empty ? std::nanf("") : -outline.low[s];
    }
    StandOut plus = StandOutOf(towardsPlus);
    StandOut minus = StandOutOf(towardsMinus);
    bool left = plus.amount >= minus.amount;
    const StandOut& thumb = left ? plus : minus;
    float other = left ? minus.amount : plus.amount;
    float share = thumb.amount / (highZ - lowZ);
    side.evidence = "it stands out " + Number(thumb.amount) + " towards " + (left ? "+z" : "-z") +
                    " at x " + Number(lowX + width * thumb.first) + " to " +
                    Number(lowX + width * (thumb.last + 1)) + ", the other side " + Number(other);
    if (share >= kLikelyShare && thumb.amount >= kLikelyLead * other) {
        side.sign = left ? 1.0f : -1.0f;
        side.sure = share >= kSureShare && thumb.amount >= kSureLead * other;
    }
    return side;
}

std::string HandName(float sign) {
    return sign > 0.0f ? "a left hand" : sign < 0.0f ? "a right hand" : "either hand";
}

float SideOfFileName(const std::string& path) {
    std::string stem = StemOf(path);
    return stem == "vesk_tl" ? 1.0f : stem == "vesk_tr" ? -1.0f : 0.0f;
}
