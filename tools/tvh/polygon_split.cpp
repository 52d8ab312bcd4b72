/*
 * Triangulates one polygon by corner number. The corners are projected onto a coordinate plane and
 * turned counter-clockwise, so that the later tests come down to signs of 2D cross products. An
 * outline without a right turn is fanned at once; otherwise repeated corners are dropped, ears are
 * cut off one by one, and the triangles' summed area is compared with the outline's. The numbers
 * written index the caller's polygon, not the shortened list.
 */
#include "polygon_split.h"

#include <algorithm>
#include <cmath>

namespace {

struct Point {
    double x;
    double y;
};

// Twice the signed area of the triangle: positive for a left turn at b, zero when the three lie in
// line. (0, 0), (1, 0), (1, 1) gives 1 * 1 - 0 * 0 = 1.
double Cross(const Point& a, const Point& b, const Point& c) {
    return (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
}

// Strictly inside, or on an edge: a corner there would make a sliver or overlap.
bool Inside(const Point& p, const Point& a, const Point& b, const Point& c) {
    // Each product tells on which side of one edge p lies. This holds only for a counter-clockwise
    // a, b, c, which the Cross test before the call ensures.
    double ab = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    double bc = (c.x - b.x) * (p.y - b.y) - (c.y - b.y) * (p.x - b.x);
    double ca = (a.x - c.x) * (p.y - c.y) - (a.y - c.y) * (p.x - c.x);
    return ab >= 0.0 && bc >= 0.0 && ca >= 0.0;
}

// The corners in the plane the polygon faces most (Newell's normal), turned so
// that the polygon runs counter-clockwise.
std::vector<Point> Flatten(const std::vector<Corner>& polygon) {
    // Summed over all edges, because a single corner's cross product may be zero or point the
    // wrong way on a concave outline.
    double normal[3] = {0.0, 0.0, 0.0};
    size_t n = polygon.size();
    for (size_t i = 0; i < n; ++i) {
        const float* p = polygon[i].position;
        const float* q = polygon[(i + 1) % n].position;
        normal[0] += (double{p[1]} - q[1]) * (double{p[2]} + q[2]);
        normal[1] += (double{p[2]} - q[2]) * (double{p[0]} + q[0]);
        normal[2] += (double{p[0]} - q[0]) * (double{p[1]} + q[1]);
    }
    int drop = 0;
    for (int k = 1; k < 3; ++k) {
        drop = std::fabs(normal[k]) > std::fabs(normal[drop]) ? k : drop;
    }
    // The two kept axes follow the dropped one in cyclic order (drop = 1 gives a = 2, b = 0), so a
    // positive normal component means counter-clockwise in (a, b).
    int a = (drop + 1) % 3;
    int b = (drop + 2) % 3;
    bool flip = normal[drop] < 0.0;
    std::vector<Point> points;
    for (const Corner& corner : polygon) {
        // Negating y mirrors a clockwise outline. Only the points change, not the corner numbers,
        // so the triangles keep the polygon's own winding.
        double y = corner.position[b];
        points.push_back({corner.position[a], flip ? -y : y});
    }
    return points;
}

} // namespace

bool SplitPolygon(const std::vector<Corner>& polygon, std::vector<uint32_t>& triangles) {
    triangles.clear();
    size_t n = polygon.size();
    if (n < 3) {
        return true;
    }
    std::vector<Point> points = Flatten(polygon);
    bool convex = true;
    for (size_t i = 0; i < n && convex; ++i) {
        convex = Cross(points[(i + n - 1) % n], points[i], points[(i + 1) % n]) >= 0.0;
    }
    if (convex) {
        // Five corners give 0 1 2, 0 2 3 and 0 3 4.
        for (size_t k = 1; k + 1 < n; ++k) {
            triangles.insert(triangles.end(), {0, static_cast<uint32_t>(k),
                                               static_cast<uint32_t>(k + 1)});
        }
        return true;
    }
    // A corner that repeats the one before it (as rips often have) adds no area
    // and would never be an ear.
    auto same = [&](uint32_t a, uint32_t b) {
        return std::equal(polygon[a].position, polygon[a].position + 3, polygon[b].position);
    };
    std::vector<uint32_t> left;
    for (uint32_t i = 0; i < n; ++i) {
        if (left.empty() || !same(i, left.back())) {
            left.push_back(i);
        }
    }
    // The loop above compared each corner only with the one before it, so the end of the ring
    // still has to be held against its start.
    while (left.size() > 1 && same(left.back(), left.front())) {
        left.pop_back();
    }
    if (left.size() < 3) {
        return true; // nothing to cover
    }
    // Each pass removes one corner or gives up, so the loop ends.
    while (left.size() > 3) {
        size_t m = left.size();
        bool clipped = false;
        for (size_t i = 0; i < m && !clipped; ++i) {
            uint32_t prev = left[(i + m - 1) % m], at = left[i], next = left[(i + 1) % m];
            if (Cross(points[prev], points[at], points[next]) <= 0.0) {
                continue; // a reflex or flat corner is no ear
            }
            bool empty = true;
            // Only corners still in the ring can block an ear. They are told apart by number:
            // another corner at the same place as one of the three does block it.
            for (uint32_t other : left) {
                if (other != prev && other != at && other != next &&
                    Inside(points[other], points[prev], points[at], points[next])) {
                    empty = false;
                    break;
                }
            }
            if (empty) {
                triangles.insert(triangles.end(), {prev, at, next});
                left.erase(left.begin() + static_cast<long>(i));
                clipped = true;
            }
        }
        if (!clipped) {
            triangles.clear();
            return false;
        }
    }
    triangles.insert(triangles.end(), {left[0], left[1], left[2]});
    // The ears of a polygon that crosses itself cover more than its area.
    double area = 0.0;
    // This sum is twice the signed area, as Cross is, so the two totals compare without a factor.
    for (size_t i = 0; i < n; ++i) {
        const Point& p = points[i];
        const Point& q = points[(i + 1) % n];
        area += p.x * q.y - q.x * p.y;
    }
    double covered = 0.0;
    for (size_t t = 0; t < triangles.size(); t += 3) {
        covered += std::fabs(Cross(points[triangles[t]], points[triangles[t + 1]],
                                   points[triangles[t + 2]]));
    }
    // The tolerance is relative to the covered area; the tiny floor keeps it above zero when
    // nothing is covered.
    if (std::fabs(covered - std::fabs(area)) > 1e-6 * std::max(covered, 1e-30)) {
        triangles.clear();
        return false;
    }
    return true;
}
