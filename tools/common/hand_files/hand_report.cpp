/*
 * Sums up a mesh's vertices as text for the user. FieldRange scans one field for its finite
 * bounds, while PrintThumbReach takes its counts from ThumbReachOf and prints them as one line on
 * standard output.
 */
#include "hand_report.h"

#include "hands/thumb_pose.h"
#include "messages.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

std::string Number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", static_cast<double>(value));
    return text;
}

} // namespace

std::string FieldRange(const HandMesh& mesh, bool position, int field) {
    float low = std::numeric_limits<float>::infinity();
    float high = -low;
    for (const VertexPT& vertex : mesh.vertices) {
        float value = position ? vertex.position[field] : vertex.uv[field];
        if (std::isfinite(value)) {
            low = value < low ? value : low;
            high = value > high ? value : high;
        }
    }
    // The bounds start inverted (+infinity, -infinity) and stay so if no value was finite. One
    // finite value gives low == high, which still prints as a range.
    if (low > high) {
        return "none finite";
    }
    return "[" + Number(low) + ", " + Number(high) + "]";
}

ThumbReach ThumbReachOf(const HandMesh& mesh, float side) {
    ThumbReach reach;
    for (const VertexPT& vertex : mesh.vertices) {
        float weight = ThumbWeight(vertex.position[0], vertex.position[2], side);
        // A weight of 1 or more counts as full, one strictly between 0 and 1 as part; weight 0
        // counts in neither.
        reach.fully += weight >= 1.0f ? 1 : 0;
        reach.partly += weight > 0.0f && weight < 1.0f ? 1 : 0;
    }
    return reach;
}

void PrintThumbReach(const HandMesh& mesh, const char* side, float sign) {
    ThumbReach reach = ThumbReachOf(mesh, sign);
    std::printf("thumb pose, %s: %s fully, %s partly\n", side,
                Counted(reach.fully, "vertex", "vertices").c_str(),
                std::to_string(reach.partly).c_str());
}
