#include "hand_findings.h"

#include "file_io.h"
#include "hand_report.h"
#include "messages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <array>
#include <map>

namespace {

// Outside these, in metres, the hand is most likely in other units.
constexpr double kLargestPlausibleHand = 1.0;
constexpr double kSmallestPlausibleHand = 0.03;
// A hand lies flat: thinnest along y. Thinner than this along another axis, it
// lies on its side.
constexpr float kFlatRatio = 2.5f;
// A hand lies flat when more of its surface faces y than z: a posed hand (a fist)
// has no thin extent, but its palm and back still face up and down. More than
// this times as much surface facing z: it lies on its side.
constexpr double kFacingRatio = 1.25;
// At least this share of the vertices in the thumb region: nearly the whole hand.
constexpr double kMostOfTheHand = 0.9;

struct Bounds {
    float low[3];
    float high[3];
    float extent(int k) const { return high[k] - low[k]; }
};

Bounds BoundsOf(const HandMesh& mesh) {
    Bounds bounds;
    for (int k = 0; k < 3; ++k) {
        bounds.low[k] = std::numeric_limits<float>::infinity();
        bounds.high[k] = -bounds.low[k];
    }
    for (const VertexPT& vertex : mesh.vertices) {
        for (int k = 0; k < 3; ++k) {
            if (std::isfinite(vertex.position[k])) {
                bounds.low[k] = std::min(bounds.low[k], vertex.position[k]);
                bounds.high[k] = std::max(bounds.high[k], vertex.position[k]);
            }
        }
    }
    return bounds;
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

std::string SizeWarning(const HandAdvice& advice, const Bounds& bounds) {
    double size = std::max({bounds.extent(0), bounds.extent(1), bounds.extent(2)});
    if (size <= kLargestPlausibleHand && size >= kSmallestPlausibleHand) {
        return "";
    }
    // The power of ten that brings it nearest to a hand's 0.2 m, times the
    // scale already given.
    double factor = std::pow(10.0, std::round(std::log10(0.2 / std::max(size, 1e-30))));
    char text[200];
    std::snprintf(text, sizeof text,
                  "the hand is %.3g across, but the DLL works in metres (a hand is about 0.2): "
                  "%s %g",
                  size, advice.packing ? "try --scale" : "pack it again with --scale",
                  factor * advice.geometry.scale);
    return text;
}

// The --axes that turns the input axis now lying along the thinnest extent to
// y and the one along the longer of the other two to x, without mirroring (in
// place of any --axes given: a Z-up export's is x,z,-y, with --mirror too).
std::string FlatAxes(const GeometryOptions& geometry, int thinnest, const Bounds& bounds) {
    int a = (thinnest + 1) % 3;
    int b = (thinnest + 2) % 3;
    int along = bounds.extent(a) >= bounds.extent(b) ? a : b;
    int across = along == a ? b : a;
    int input[3] = {geometry.axis[along], geometry.axis[thinnest], geometry.axis[across]};
    int inversions = (input[0] > input[1]) + (input[0] > input[2]) + (input[1] > input[2]);
    return std::string(1, static_cast<char>('x' + input[0])) + "," +
           static_cast<char>('x' + input[1]) + "," + (inversions % 2 == 0 ? "" : "-") +
           static_cast<char>('x' + input[2]);
}

// How much of the surface faces along each axis (the triangles' areas times
// their normals' parts).
void Facing(const HandMesh& mesh, double facing[3]) {
    facing[0] = facing[1] = facing[2] = 0.0;
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const float* p[3];
        bool usable = true;
        for (int k = 0; k < 3; ++k) {
            uint32_t index = mesh.indices[t + k];
            usable = usable && index < mesh.vertices.size() && IsFinite(mesh.vertices[index]);
            p[k] = usable ? mesh.vertices[index].position : nullptr;
        }
        if (!usable) {
            continue;
        }
        double u[3], v[3];
        for (int k = 0; k < 3; ++k) {
            u[k] = double{p[1][k]} - p[0][k];
            v[k] = double{p[2][k]} - p[0][k];
        }
        facing[0] += std::fabs(u[1] * v[2] - u[2] * v[1]) / 2.0;
        facing[1] += std::fabs(u[2] * v[0] - u[0] * v[2]) / 2.0;
        facing[2] += std::fabs(u[0] * v[1] - u[1] * v[0]) / 2.0;
    }
}

// Whether the triangles enclose a solid, each edge (by its corners' positions:
// vertices split at UV seams are one corner) shared by two: only a solid's
// surface faces as much down as up, so that its facing tells how it lies.
bool Closed(const HandMesh& mesh) {
    std::map<std::array<float, 3>, uint32_t> corners; // each position's number
    std::vector<uint32_t> cornerOf(mesh.vertices.size());
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
        const float* p = mesh.vertices[i].position;
        cornerOf[i] = corners.try_emplace({p[0], p[1], p[2]}, static_cast<uint32_t>(corners.size()))
                          .first->second;
    }
    std::vector<uint64_t> edges;
    edges.reserve(mesh.indices.size());
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        for (int k = 0; k < 3; ++k) {
            uint32_t a = mesh.indices[t + k];
            uint32_t b = mesh.indices[t + (k + 1) % 3];
            if (a >= mesh.vertices.size() || b >= mesh.vertices.size()) {
                return false;
            }
            uint64_t one = cornerOf[a], two = cornerOf[b];
            edges.push_back(one < two ? one << 32 | two : two << 32 | one);
        }
    }
    std::sort(edges.begin(), edges.end());
    for (size_t i = 0; i < edges.size();) {
        size_t end = i;
        while (end < edges.size() && edges[end] == edges[i]) {
            ++end;
        }
        if ((end - i) % 2 != 0) {
            return false;
        }
        i = end;
    }
    return !edges.empty();
}

// Empty when the hand lies flat.
std::string SideWaysWarning(const HandMesh& mesh, const HandAdvice& advice, const Bounds& bounds) {
    int thinnest = 0;
    for (int k = 1; k < 3; ++k) {
        thinnest = bounds.extent(k) < bounds.extent(thinnest) ? k : thinnest;
    }
    float ratio = bounds.extent(1) / std::max(bounds.extent(thinnest), 1e-30f);
    std::string fact;
    std::string guess;
    if (thinnest != 1 && ratio >= kFlatRatio) {
        const char* axis = thinnest == 0 ? "x" : "z";
        fact = "it is thinnest along " + std::string(axis) + " (" +
               Number(bounds.extent(thinnest)) + "; y " + Number(bounds.extent(1)) +
               "), a hand file's along y";
        guess = "a guess from its extents, " + Number(ratio) + " times thinner along " + axis +
                " than along y";
    } else {
        double facing[3];
        Facing(mesh, facing);
        double total = facing[0] + facing[1] + facing[2];
        if (!(facing[2] > kFacingRatio * facing[1]) || !(total > 0.0) || !Closed(mesh)) {
            return "";
        }
        thinnest = 2;
        fact = "most of its surface faces z (" + Number(100.0 * facing[2] / total) + "%; y " +
               Number(100.0 * facing[1] / total) +
               "%), a hand file's faces y, the back of the hand up";
        guess = "a guess from which way its surface faces, which a posed hand shows when its "
                "extents do not";
    }
    std::string axes = FlatAxes(advice.geometry, thinnest, bounds);
    return "the hand lies on its side: " + fact + "; " +
           (advice.packing ? "--axes " + axes + " lays it flat"
                           : "pack its model again with --axes " + axes + " to lay it flat") +
           " (" + guess + "; a Z-up export, such as Blender's with +Y Up off, needs x,z,-y" +
           (advice.packing ? "; tvh does not turn it)" : ")");
}

// The hand's nearest point to the origin, which should be its wrist.
float DistanceFromOrigin(const Bounds& bounds) {
    float sum = 0.0f;
    for (int k = 0; k < 3; ++k) {
        float gap = std::max({bounds.low[k], -bounds.high[k], 0.0f});
        sum += gap * gap;
    }
    return std::sqrt(sum);
}

std::string TextureCoordinateWarning(const HandMesh& mesh) {
    float low = std::numeric_limits<float>::infinity();
    float high = -low;
    for (const VertexPT& vertex : mesh.vertices) {
        for (float value : vertex.uv) {
            if (std::isfinite(value)) {
                low = std::min(low, value);
                high = std::max(high, value);
            }
        }
    }
    if (low >= -kUvNoise && high <= 1.0f + kUvNoise) {
        return "";
    }
    return "texture coordinates reach outside 0 to 1 (u " + FieldRange(mesh, false, 0) + ", v " +
           FieldRange(mesh, false, 1) +
           "); the DLL clamps them to the texture's edge instead of repeating it";
}

const char* Possessive(float sign) {
    return sign > 0.0f ? "the left hand's" : sign < 0.0f ? "the right hand's" : "either hand's";
}

// The side from the thumb's outline; failing that, and only where the DLL's thumb
// regions mean something (near the origin), the one region that holds vertices.
HandSide SideOf(const HandMesh& mesh, bool nearTheOrigin) {
    HandSide side = SideFromGeometry(mesh);
    if (side.sign != 0.0f || !nearTheOrigin) {
        return side;
    }
    ThumbReach left = ThumbReachOf(mesh, 1.0f);
    ThumbReach right = ThumbReachOf(mesh, -1.0f);
    bool leftMoves = left.fully + left.partly > 0;
    bool rightMoves = right.fully + right.partly > 0;
    if (leftMoves != rightMoves) {
        side.sign = leftMoves ? 1.0f : -1.0f;
        side.evidence = std::string("only ") + Possessive(side.sign) +
                        " thumb region holds vertices; its outline does not tell";
    }
    return side;
}

std::string Certainty(const HandSide& side) {
    return side.sure ? "sure" : "likely, not sure";
}

std::string WrongSideWarning(const std::string& fileName, float named, const HandSide& side,
                             const HandAdvice& advice) {
    std::string name = StemOf(fileName) + ".tvh";
    std::string other = named > 0.0f ? "vesk_tr.tvh" : "vesk_tl.tvh";
    std::string text = "its thumb lies where " +
                       std::string(side.sign > 0.0f ? "a left" : "a right") + " hand's does (" +
                       side.evidence + "; " + Certainty(side) + "), but " + name + " is the " +
                       (named > 0.0f ? "left" : "right") + " hand: ";
    if (advice.packing) {
        return text + "pack it " + (advice.geometry.mirror ? "without" : "with") +
               " --mirror, or as " + other;
    }
    return text +
           "the DLL draws it as the wrong hand, its thumb settings bending the palm; "
           "use it as " +
           other + ", or pack its model again with --mirror for this one";
}

std::string ThumbRegionWarning(const HandMesh& mesh, float named, const HandAdvice& advice) {
    ThumbReach left = ThumbReachOf(mesh, 1.0f);
    ThumbReach right = ThumbReachOf(mesh, -1.0f);
    size_t leftMoves = left.fully + left.partly;
    size_t rightMoves = right.fully + right.partly;
    bool none = named > 0.0f   ? leftMoves == 0
                : named < 0.0f ? rightMoves == 0
                               : leftMoves == 0 && rightMoves == 0;
    const std::string region =
        std::string(Possessive(named)) + " thumb region (x 0.04 to 0.08, side-signed z past 0.01)";
    if (none) {
        return "no vertex lies in " + region + ", so the thumb settings will move nothing" +
               (advice.packing ? "; check --axes, --scale and --mirror" : "");
    }
    size_t moved = named > 0.0f ? leftMoves : named < 0.0f ? rightMoves : 0;
    if (moved >= kMostOfTheHand * static_cast<double>(mesh.vertices.size())) {
        return std::to_string(moved) + " of the " +
               Counted(mesh.vertices.size(), "vertex", "vertices") + " lie in " + region +
               ": the thumb settings will move most of the hand, not only "
               "its thumb" +
               (advice.packing ? "; check --scale and --center" : "");
    }
    return "";
}

} // namespace

std::vector<std::string> HandWarnings(const HandMesh& mesh, const std::string& fileName,
                                      const HandAdvice& advice) {
    std::vector<std::string> warnings;
    if (mesh.vertices.empty()) {
        return warnings;
    }
    auto add = [&](const std::string& warning) {
        if (!warning.empty()) {
            warnings.push_back(warning);
        }
    };
    Bounds bounds = BoundsOf(mesh);
    if (!(bounds.low[0] <= bounds.high[0])) {
        return warnings; // no finite position: said as a problem of the file
    }
    std::string size = SizeWarning(advice, bounds);
    add(size);
    std::string sideways = SideWaysWarning(mesh, advice, bounds);
    add(sideways);
    add(TextureCoordinateWarning(mesh));
    float distance = DistanceFromOrigin(bounds);
    bool far = distance > kFarFromOrigin;
    if (far && size.empty()) { // in other units, the distance means nothing
        add("the hand lies " + Number(distance) +
            " from the origin, where the DLL holds the wrist: in Blender move its wrist to the "
            "origin and apply the location (Object > Apply > Location), or pack with --center");
    }
    if (!sideways.empty()) {
        return warnings; // which side the thumb lies on means nothing then
    }
    float named = SideOfFileName(fileName);
    HandSide side = SideOf(mesh, !far);
    if (named != 0.0f && side.sign != 0.0f && side.sign != named) {
        add(WrongSideWarning(fileName, named, side, advice));
        return warnings;
    }
    if (!far) {
        add(ThumbRegionWarning(mesh, named, advice));
    }
    return warnings;
}

std::vector<std::string> PairWarnings(const std::string& leftName, const HandSide& left,
                                      const std::string& rightName, const HandSide& right) {
    if (left.sign == 0.0f || left.sign != right.sign) {
        return {};
    }
    return {leftName + " and " + rightName + " are both " + (left.sign > 0.0f ? "left" : "right") +
            " hands (" + leftName + ": " + left.evidence + "; " + Certainty(left) + "; " +
            rightName + ": " + right.evidence + "; " + Certainty(right) +
            "): one of them must be the other hand (tvh pack --mirror "
            "makes it from the same model)"};
}
