/*
 * Builds a hand as a plain list of triangle corners from tapered prisms and writes it, with a
 * mirrored copy, as two hand files. AddPart makes two rings of corners for each Part, and
 * AddTriangle settles the winding of each triangle by the part's middle. Palm, fingers and thumb
 * append to the same list, from which BuildHandGeometry makes the left mesh and the mirrored right
 * one. Both carry the same painted texture. RunSample looks for existing files before it makes the
 * folder or writes anything.
 */
#include "sample_hand.h"

#include "file_io.h"
#include "hand_geometry.h"
#include "messages.h"
#include "hands/hand_cache.h"

#include <cmath>
#include <cstdio>

namespace {

// Only exactly rounded operations (and sqrt) below: the same bytes on every
// platform.
struct Vec3 {
    float x, y, z;
};

Vec3 Add(Vec3 a, Vec3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}

Vec3 Sub(Vec3 a, Vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

Vec3 Times(Vec3 a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}

float Dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vec3 Cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Needs a vector of non-zero length, or the division yields no usable direction.
Vec3 Normalize(Vec3 a) {
    return Times(a, 1.0f / std::sqrt(Dot(a, a)));
}

// One part of the hand: a prism from base to tip whose eight-sided section
// shrinks from (halfWidth[0], halfThickness[0]) to (halfWidth[1], halfThickness[1]).
struct Part {
    Vec3 base;
    Vec3 tip;
    float halfWidth[2];
    float halfThickness[2];
    // Counted row by row in the texture's 4 x 4 grid. Palm, thumb and fingers together use all 16
    // cells, one each.
    int cell;
};

// The cosine of 45 degrees, written out because library cos and sin may round differently between
// platforms.
constexpr float kRootHalf = 0.70710677f;
// Eight directions in steps of 45 degrees, from "across" (k = 0) through "up" (k = 2). With v = k
// / 8 the back of the hand therefore lies at v = 0.25 and the palm side at 0.75, where the texture
// is painted to match.
constexpr float kRingCos[8] = {1, kRootHalf, 0, -kRootHalf, -1, -kRootHalf, 0, kRootHalf};
constexpr float kRingSin[8] = {0, kRootHalf, 1, kRootHalf, 0, -kRootHalf, -1, -kRootHalf};

// Texture coordinates of a place in a part's cell, both in [0, 1] of the cell.
void CellUv(int cell, float along, float around, float uv[2]) {
    float side = static_cast<float>(kSampleTextureSide);
    // Cell 6 is column 2, row 1: it starts at texel 2 * 64 + 2 = 130 across and 64 + 2 = 66 down.
    // Halfway along, u is (130 + 30) / 256 = 0.625.
    float cellX = static_cast<float>((cell % 4) * kSampleCellSide + kSampleCellMargin);
    float cellY = static_cast<float>((cell / 4) * kSampleCellSide + kSampleCellMargin);
    uv[0] = (cellX + along * kSampleCellSpan) / side;
    uv[1] = (cellY + around * kSampleCellSpan) / side;
}

// Triangles face outwards, counter-clockwise seen from outside.
void AddTriangle(std::vector<Corner>& corners, Corner a, Corner b, Corner c, Vec3 inside) {
    Vec3 pa{a.position[0], a.position[1], a.position[2]};
    Vec3 pb{b.position[0], b.position[1], b.position[2]};
    Vec3 pc{c.position[0], c.position[1], c.position[2]};
    // The part is convex and "inside" is its middle, so the way from there to the triangle's
    // centre points outwards.
    Vec3 centre = Times(Add(Add(pa, pb), pc), 1.0f / 3.0f);
    // A negative product means that the normal points inwards. Swapping whole corners turns the
    // triangle round and keeps each position with its texture coordinates.
    if (Dot(Cross(Sub(pb, pa), Sub(pc, pa)), Sub(centre, inside)) < 0.0f) {
        std::swap(b, c);
    }
    corners.insert(corners.end(), {a, b, c});
}

Corner MakeCorner(Vec3 position, int cell, float along, float around) {
    Corner corner{{position.x, position.y, position.z}, {0, 0}};
    CellUv(cell, along, around, corner.uv);
    return corner;
}

void AddPart(std::vector<Corner>& corners, const Part& part) {
    Vec3 axis = Normalize(Sub(part.tip, part.base));
    // The section's "up" is the back of the hand: world y made square to the axis.
    Vec3 up = Normalize(Sub(Vec3{0, 1, 0}, Times(axis, axis.y)));
    // For an axis along +x this is +z, towards the thumb, so v = 0 is a part's thumb edge and v =
    // 0.5 the opposite one.
    Vec3 across = Cross(axis, up);
    Vec3 ends[2] = {part.base, part.tip};
    // Nine corners for eight sides: the last has the first one's position but v = 1. With v = 0
    // there, the eighth side would squeeze nearly the whole cell backwards into itself.
    Corner ring[2][9];
    for (int end = 0; end < 2; ++end) {
        for (int k = 0; k <= 8; ++k) {
            Vec3 offset = Add(Times(across, kRingCos[k % 8] * part.halfWidth[end]),
                              Times(up, kRingSin[k % 8] * part.halfThickness[end]));
            ring[end][k] = MakeCorner(Add(ends[end], offset), part.cell, static_cast<float>(end),
                                      static_cast<float>(k) / 8.0f);
        }
    }
    Vec3 inside = Times(Add(part.base, part.tip), 0.5f);
    for (int k = 0; k < 8; ++k) {
        AddTriangle(corners, ring[0][k], ring[0][k + 1], ring[1][k], inside);
        AddTriangle(corners, ring[0][k + 1], ring[1][k + 1], ring[1][k], inside);
    }
    // The end caps take plain skin from the middle of the cell.
    for (int end = 0; end < 2; ++end) {
        Corner centre = MakeCorner(ends[end], part.cell, 0.5f, 0.5f);
        for (int k = 0; k < 8; ++k) {
            // Copies, so that the flat cap coordinates do not overwrite those of the ring.
            Corner a = ring[end][k];
            Corner b = ring[end][k + 1];
            CellUv(part.cell, 0.5f, 0.5f, a.uv);
            CellUv(part.cell, 0.5f, 0.5f, b.uv);
            AddTriangle(corners, centre, a, b, inside);
        }
    }
}

struct Finger {
    float z;        // centre across the hand
    float knuckleX; // where it leaves the palm
    float length;
    float halfWidth; // at the knuckle
    float halfThickness;
};

// Index finger first. All of them stay at z below 0.01, where the thumb pose
// leaves vertices alone.
constexpr Finger kFingers[4] = {
    {-0.0005f, 0.090f, 0.074f, 0.0088f, 0.0090f},
    {-0.0195f, 0.092f, 0.081f, 0.0092f, 0.0092f},
    {-0.0385f, 0.089f, 0.076f, 0.0087f, 0.0088f},
    {-0.0560f, 0.083f, 0.061f, 0.0076f, 0.0080f},
};

// The shares add up to 1, so a finger ends at knuckleX + length: 0.090 + 0.074 = 0.164 for the
// index finger.
constexpr float kPhalanxShare[3] = {0.46f, 0.31f, 0.23f};
// Four values for three phalanges: phalanx p runs from entry p to entry p + 1, here and in kCurl,
// so neighbours meet with the same section and height.
constexpr float kTaper[4] = {1.0f, 0.93f, 0.86f, 0.80f};
constexpr float kCurl[4] = {0.0f, -0.002f, -0.005f, -0.008f}; // fingertips hang a little
constexpr float kMidPlaneY = 0.045f;

// Each phalanx starts where the last one ended and takes the next cell: the index fingertip gets 4
// + 0 * 3 + 2 = 6, the little fingertip 4 + 3 * 3 + 2 = 15, the last of the grid.
void AddFinger(std::vector<Corner>& corners, const Finger& finger, int index) {
    float x = finger.knuckleX;
    for (int p = 0; p < 3; ++p) {
        float next = x + finger.length * kPhalanxShare[p];
        Part part{{x, kMidPlaneY + kCurl[p], finger.z},
                  {next, kMidPlaneY + kCurl[p + 1], finger.z},
                  {finger.halfWidth * kTaper[p], finger.halfWidth * kTaper[p + 1]},
                  {finger.halfThickness * kTaper[p], finger.halfThickness * kTaper[p + 1]},
                  kSampleFingerCell + index * 3 + p};
        AddPart(corners, part);
        x = next;
    }
}

void AddThumb(std::vector<Corner>& corners) {
    // Only the proportions of each direction count, as it is normalized below; the lengths set the
    // size.
    const Vec3 directions[3] = {
        {0.060f, -0.004f, 0.045f}, {0.070f, -0.006f, 0.030f}, {0.075f, -0.010f, 0.020f}};
    const float lengths[3] = {0.030f, 0.026f, 0.022f};
    const float halfWidths[4] = {0.0110f, 0.0095f, 0.0088f, 0.0072f};
    const float halfThicknesses[4] = {0.0100f, 0.0088f, 0.0080f, 0.0065f};
    Vec3 joint{0.038f, 0.041f, 0.007f};
    for (int p = 0; p < 3; ++p) {
        Vec3 next = Add(joint, Times(Normalize(directions[p]), lengths[p]));
        Part part{joint,
                  next,
                  {halfWidths[p], halfWidths[p + 1]},
                  {halfThicknesses[p], halfThicknesses[p + 1]},
                  kSampleThumbCell + p};
        AddPart(corners, part);
        joint = next;
    }
}

} // namespace

void BuildSampleHandCorners(std::vector<Corner>& corners) {
    corners.clear();
    // The palm's axis runs along x, so its width lies along z: at the knuckles from -0.029 - 0.037
    // = -0.066 to -0.029 + 0.037 = 0.008.
    Part palm{{0.0f, kMidPlaneY, -0.029f},
              {0.090f, kMidPlaneY, -0.029f},
              {0.033f, 0.037f},
              {0.0125f, 0.0115f},
              kSamplePalmCell};
    AddPart(corners, palm);
    for (int i = 0; i < 4; ++i) {
        AddFinger(corners, kFingers[i], i);
    }
    AddThumb(corners);
}

int RunSample(const std::string& folder, bool force) {
    std::vector<Corner> corners;
    BuildSampleHandCorners(corners);
    HandMesh left;
    HandMesh right;
    GeometryOptions mirrored;
    mirrored.mirror = true;
    std::string problem;
    // Stops at the first hand that fails, so the problem reported is that hand's.
    if (!BuildHandGeometry(corners, GeometryOptions{}, left, problem) ||
        !BuildHandGeometry(corners, mirrored, right, problem)) {
        return Fail("sample hand: " + problem);
    }
    PaintSampleTexture(left);
    // The painting does not depend on the geometry, so the right hand takes a copy instead of
    // being painted again.
    right.width = left.width;
    right.height = left.height;
    right.pixels = left.pixels;
    std::string leftPath = JoinPath(folder, "vesk_tl.tvh");
    std::string rightPath = JoinPath(folder, "vesk_tr.tvh");
    // They may be someone's own hands.
    std::string existing = FileExists(leftPath) ? leftPath : FileExists(rightPath) ? rightPath : "";
    // One existing file is enough to refuse both, so a run never pairs a new hand with an old one.
    // The check comes before MakeFolders, so a refusal changes nothing on disk.
    if (!force && !existing.empty()) {
        return Fail(existing + ": already exists and is not replaced without --force");
    }
    std::string error;
    if (!MakeFolders(folder, error)) {
        return Fail(error);
    }
    std::vector<OutputFile> files = {{leftPath, EncodeHandCache(left)},
                                     {rightPath, EncodeHandCache(right)}};
    if (!WriteFilesAtomically(files, error)) {
        return Fail(error);
    }
    std::printf("wrote %s (left hand)\nwrote %s (right hand)\n", leftPath.c_str(),
                rightPath.c_str());
    return 0;
}
