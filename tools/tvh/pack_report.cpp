/*
 * Looks over a hand for signs that it was exported or packed wrongly, and prints warnings without
 * changing the mesh. WarnOfStrayParts works on the imported corners, before the geometry is built,
 * while the parts can still be told apart. ReportHand works on the finished mesh: it prints the
 * ranges and the thumb's reach, takes the bounds once and hands them to the checks of size,
 * flatness and thumb. The checks are rules of thumb, so where they can they suggest an option to
 * try.
 */
#include "pack_report.h"

#include "file_io.h"
#include "hand_report.h"
#include "messages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Outside these, in metres, the hand is most likely in other units.
constexpr double kLargestPlausibleHand = 1.0;
// In the same metres as the limit above, and compared with the longest of the three extents.
constexpr double kSmallestPlausibleHand = 0.03;
// A hand lies flat: thinnest along y. Thinner than this along another axis, it
// lies on its side.
constexpr float kFlatRatio = 2.5f;
// The DLL holds the hand by its origin, the wrist; farther than this from it,
// the hand floats away from the palm.
constexpr float kFarFromOrigin = 0.1f;

// A box along the axes. Its corners are set only by the BoundsOf functions, as it has no initial
// values of its own.
struct Bounds {
    float low[3];
    float high[3];
    float extent(int k) const { return high[k] - low[k]; }
};

// Starts from the first vertex, so the mesh must have one. Starting from zero would pull the
// origin into the box and spoil the distance taken from it later.
Bounds BoundsOf(const HandMesh& mesh) {
    Bounds bounds;
    for (int k = 0; k < 3; ++k) {
        bounds.low[k] = bounds.high[k] = mesh.vertices[0].position[k];
    }
    for (const VertexPT& vertex : mesh.vertices) {
        for (int k = 0; k < 3; ++k) {
            bounds.low[k] = std::min(bounds.low[k], vertex.position[k]);
            bounds.high[k] = std::max(bounds.high[k], vertex.position[k]);
        }
    }
    return bounds;
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

// The thumb pose's side from the DLL's own file names; 0 when the name says none.
float SideOf(const std::string& outputPath) {
    // Compared exactly, so any other stem, even one in capitals, gives 0.
    std::string stem = StemOf(outputPath);
    return stem == "vesk_tl" ? 1.0f : stem == "vesk_tr" ? -1.0f : 0.0f;
}

void WarnOfSize(const std::string& meshPath, const GeometryOptions& geometry,
                const Bounds& bounds) {
    double size = std::max({bounds.extent(0), bounds.extent(1), bounds.extent(2)});
    if (size <= kLargestPlausibleHand && size >= kSmallestPlausibleHand) {
        return;
    }
    // The power of ten that brings it nearest to a hand's 0.2 m, times the
    // scale already given.
    double factor = std::pow(10.0, std::round(std::log10(0.2 / std::max(size, 1e-30))));
    // A hand 180 across, in millimetres, gives 0.2 / 180 = 0.0011, whose logarithm of -2.95 rounds
    // to -3: the factor is 0.001. If it was packed with --scale 10, the advice is 0.01, as the
    // option replaces the old value. The floor of 1e-30 keeps a hand of no size from dividing by
    // zero.
    char text[200];
    std::snprintf(text, sizeof text,
                  "the hand is %.3g across, but the DLL works in metres (a hand is about 0.2): "
                  "try --scale %g",
                  size, factor * geometry.scale);
    Warn(meshPath + ": " + text);
}

// The --axes that turns the input axis now lying along the thinnest extent to
// y and the one along the longer of the other two to x, without mirroring (in
// place of any --axes given: a Z-up export's is x,z,-y, with --mirror too).
std::string FlatAxes(const GeometryOptions& geometry, int thinnest, const Bounds& bounds) {
    // The other two axes, found by counting round: for thinnest 2 they are 0 and 1.
    int a = (thinnest + 1) % 3;
    int b = (thinnest + 2) % 3;
    int along = bounds.extent(a) >= bounds.extent(b) ? a : b;
    int across = along == a ? b : a;
    // geometry.axis tells which input axis lies along each present axis, so the advice is in terms
    // of the file's axes and can stand in for the old --axes.
    int input[3] = {geometry.axis[along], geometry.axis[thinnest], geometry.axis[across]};
    // An odd number of inversions means that the reordering alone would mirror the hand, and
    // negating one axis undoes that. With unchanged axes, z thinnest and x the longest, input is
    // 0, 2, 1: one inversion, so "x,z,-y". With y the longest it is 1, 2, 0: two inversions, so
    // "y,z,x".
    int inversions = (input[0] > input[1]) + (input[0] > input[2]) + (input[1] > input[2]);
    return std::string(1, static_cast<char>('x' + input[0])) + "," +
           static_cast<char>('x' + input[1]) + "," + (inversions % 2 == 0 ? "" : "-") +
           static_cast<char>('x' + input[2]);
}

void WarnIfNotFlat(const std::string& meshPath, const GeometryOptions& geometry,
                   const Bounds& bounds) {
    int thinnest = 0;
    for (int k = 1; k < 3; ++k) {
        // Only a strictly smaller extent takes over, so on a tie the earlier axis stays.
        thinnest = bounds.extent(k) < bounds.extent(thinnest) ? k : thinnest;
    }
    // How many times thicker the hand is along y than along its thinnest axis. With y 0.18 and z
    // 0.04 it is 4.5 and warns; with y 0.08 it is 2 and passes, as a curled hand may have no
    // clearly flat side. The floor guards against an extent of zero.
    float ratio = bounds.extent(1) / std::max(bounds.extent(thinnest), 1e-30f);
    if (thinnest == 1 || ratio < kFlatRatio) {
        return;
    }
    const char* axis = thinnest == 0 ? "x" : "z";
    Warn(meshPath + ": the hand lies on its side: it is thinnest along " + axis + " (" +
         Number(bounds.extent(thinnest)) + "; y " + Number(bounds.extent(1)) +
         "), a hand file's along y; --axes " + FlatAxes(geometry, thinnest, bounds) +
         " lays it flat (a guess from its extents, " + Number(ratio) +
         " times thinner along " + axis + " than along y; a Z-up export, such as Blender's "
         "with +Y Up off, needs x,z,-y; tvh does not turn it)");
}

// The hand's nearest point to the origin, which should be its wrist.
float DistanceFromOrigin(const Bounds& bounds) {
    float sum = 0.0f;
    for (int k = 0; k < 3; ++k) {
        // Per axis, the distance from 0 to the box: 0.3 for a range of 0.3 to 0.5 as well as for
        // -0.5 to -0.3, and 0 if the range spans the origin. As the box is measured and not the
        // vertices, the result can be less than the distance to the nearest vertex.
        float gap = std::max({bounds.low[k], -bounds.high[k], 0.0f});
        sum += gap * gap;
    }
    return std::sqrt(sum);
}

// Gives at most one warning. A thumb found only on the other hand's side points to a mix-up of
// hands; no thumb on either side points to wrong axes, scale or position.
void WarnOfThumb(const std::string& meshPath, const std::string& outputPath,
                 const GeometryOptions& geometry, const HandMesh& mesh, const Bounds& bounds) {
    float side = SideOf(outputPath);
    ThumbReach left = ThumbReachOf(mesh, 1.0f);
    ThumbReach right = ThumbReachOf(mesh, -1.0f);
    bool leftMoves = left.fully + left.partly > 0;
    bool rightMoves = right.fully + right.partly > 0;
    // Advises the opposite of what was done, since the option flips the hand.
    std::string mirror = geometry.mirror ? "without --mirror" : "with --mirror";
    if (side > 0.0f && !leftMoves && rightMoves) {
        Warn(meshPath + ": its thumb lies where a right hand's does, but " + StemOf(outputPath) +
             ".tvh is the left hand: pack it " + mirror + ", or as vesk_tr.tvh");
        return;
    }
    if (side < 0.0f && !rightMoves && leftMoves) {
        Warn(meshPath + ": its thumb lies where a left hand's does, but " + StemOf(outputPath) +
             ".tvh is the right hand: pack it " + mirror + ", or as vesk_tl.tvh");
        return;
    }
    // For a named hand, the two cases above have returned if only the other side moves, so here
    // neither side does. If the name tells no hand, one moving side is enough to stay silent.
    bool none = side > 0.0f ? !leftMoves : side < 0.0f ? !rightMoves : !leftMoves && !rightMoves;
    if (!none) {
        return;
    }
    std::string which = side > 0.0f   ? "the left hand's"
                        : side < 0.0f ? "the right hand's"
                                      : "either hand's";
    // Being far from the origin is a common reason for an empty thumb region, so it is mentioned
    // only along with that warning.
    float distance = DistanceFromOrigin(bounds);
    std::string far = distance > kFarFromOrigin
                          ? "; the hand lies " + Number(distance) +
                                " from the origin: in Blender move its wrist to the origin and "
                                "apply the location (Object > Apply > Location), or pack with "
                                "--center"
                          : "";
    Warn(meshPath + ": no vertex lies in " + which +
         " thumb region (x 0.04 to 0.08, side-signed z past 0.01), so the thumb settings "
         "will move nothing; check --axes, --scale and --mirror" +
         far);
}

void WarnOfTextureCoordinates(const std::string& meshPath, const HandMesh& mesh) {
    // Like the bounds, this needs at least one vertex to start from.
    float low[2] = {mesh.vertices[0].uv[0], mesh.vertices[0].uv[1]};
    float high[2] = {low[0], low[1]};
    for (const VertexPT& vertex : mesh.vertices) {
        for (int k = 0; k < 2; ++k) {
            low[k] = std::min(low[k], vertex.uv[k]);
            high[k] = std::max(high[k], vertex.uv[k]);
        }
    }
    // u and v are tested together, and the message gives both ranges. The margin kUvNoise keeps
    // tiny overshoots from causing a warning.
    if (std::min(low[0], low[1]) < -kUvNoise || std::max(high[0], high[1]) > 1.0f + kUvNoise) {
        Warn(meshPath + ": texture coordinates reach outside 0 to 1 (u " +
             FieldRange(mesh, false, 0) + ", v " + FieldRange(mesh, false, 1) +
             "); the DLL clamps them to the texture's edge instead of repeating it");
    }
}

// The part's range is half open, with endCorner one past its last corner, and must not be empty,
// as its first corner is read before the loop.
Bounds BoundsOf(const std::vector<Corner>& corners, const MeshPart& part) {
    Bounds bounds;
    for (int k = 0; k < 3; ++k) {
        bounds.low[k] = bounds.high[k] = corners[part.firstCorner].position[k];
    }
    for (size_t i = part.firstCorner; i < part.endCorner; ++i) {
        for (int k = 0; k < 3; ++k) {
            bounds.low[k] = std::min(bounds.low[k], corners[i].position[k]);
            bounds.high[k] = std::max(bounds.high[k], corners[i].position[k]);
        }
    }
    return bounds;
}

// On each axis at most one of the two differences is positive, and overlapping ranges give 0. For
// 0 to 0.1 and 0.4 to 0.5 the gap is 0.3; gaps of 0.3 and 0.4 on two axes make 0.5 in all. Boxes
// that touch or overlap are 0 apart.
float Gap(const Bounds& a, const Bounds& b) {
    float sum = 0.0f;
    for (int k = 0; k < 3; ++k) {
        float gap = std::max({a.low[k] - b.high[k], b.low[k] - a.high[k], 0.0f});
        sum += gap * gap;
    }
    return std::sqrt(sum);
}

} // namespace

void WarnOfStrayParts(const std::string& meshPath, const ImportedMesh& imported, float scale) {
    const std::vector<MeshPart>& parts = imported.parts;
    if (parts.size() < 2) {
        return;
    }
    auto corners = [](const MeshPart& part) { return part.endCorner - part.firstCorner; };
    const MeshPart* hand = &parts.front();
    for (const MeshPart& part : parts) {
        // The part with the most corners is taken for the hand; on a tie the earlier one stays.
        hand = corners(part) > corners(*hand) ? &part : hand;
    }
    Bounds handBounds = BoundsOf(imported.corners, *hand);
    for (const MeshPart& part : parts) {
        // The corners are not scaled yet, while the limit is in metres. A gap of 50 in a file in
        // millimetres, packed with --scale 0.001, counts as 0.05 and passes.
        float gap = Gap(BoundsOf(imported.corners, part), handBounds) * scale;
        if (&part != hand && gap > kFarFromOrigin) {
            Warn(meshPath + ": " + part.name + " lies " + Number(gap) + " from " + hand->name +
                 ", the object with the most triangles: if it is not part of the hand (Blender's startup cube?), delete "
                 "it in Blender or export only the selected objects");
        }
    }
}

// Called after the file is written, with the mesh as it was written, so the figures already
// include scale, axes and centring.
void ReportHand(const std::string& meshPath, const std::string& outputPath,
                const GeometryOptions& geometry, const HandMesh& mesh) {
    std::printf("bounds: x %s, y %s, z %s\n", FieldRange(mesh, true, 0).c_str(),
                FieldRange(mesh, true, 1).c_str(), FieldRange(mesh, true, 2).c_str());
    PrintThumbReach(mesh, "left hand (+1)", 1.0f);
    PrintThumbReach(mesh, "right hand (-1)", -1.0f);
    Bounds bounds = BoundsOf(mesh);
    WarnOfSize(meshPath, geometry, bounds);
    WarnIfNotFlat(meshPath, geometry, bounds);
    WarnOfTextureCoordinates(meshPath, mesh);
    WarnOfThumb(meshPath, outputPath, geometry, mesh, bounds);
    // SideOf returns exactly 0, 1 or -1, so comparing floats for equality is sound here.
    if (SideOf(outputPath) == 0.0f) {
        Warn(outputPath + ": the DLL loads only vesk_tl.tvh (the left hand) and vesk_tr.tvh (the "
                          "right hand) from its TovarraVRHands folder; name the file one of those");
    }
}
