/*
 * Tells the user what may be wrong with a model or a packed hand, without changing either or
 * failing the pack. WarnOfStrayParts works on the imported corners, comparing the bounding boxes
 * of the model's parts, while ReportHand works on the finished HandMesh and ends by judging the
 * output's file name.
 */
#include "pack_report.h"

#include "file_io.h"
#include "hand_findings.h"
#include "hand_report.h"
#include "messages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

struct Bounds {
    float low[3];
    float high[3];
};

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

// The part must hold at least one corner, because the first is read before the loop to seed both
// limits; endCorner is one past the last.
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

// On each axis at most one difference is positive, and overlap counts as 0. Boxes 3 apart in x, 4
// apart in y and overlapping in z are 5 apart; touching boxes give 0.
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
    // Besides having nothing to compare, an empty list must not reach parts.front() below.
    if (parts.size() < 2) {
        return;
    }
    auto corners = [](const MeshPart& part) { return part.endCorner - part.firstCorner; };
    const MeshPart* hand = &parts.front();
    for (const MeshPart& part : parts) {
        // The strict comparison keeps the earlier part on a tie: with 36, 900 and 900 corners the
        // second part is the hand.
        hand = corners(part) > corners(*hand) ? &part : hand;
    }
    Bounds handBounds = BoundsOf(imported.corners, *hand);
    for (const MeshPart& part : parts) {
        // The boxes are in the model's units, so the scale is applied to the distance: a gap of
        // 250 at scale 0.01 is compared as 2.5.
        float gap = Gap(BoundsOf(imported.corners, part), handBounds) * scale;
        if (&part != hand && gap > kFarFromOrigin) {
            Warn(meshPath + ": " + part.name + " lies " + Number(gap) + " from " + hand->name +
                 ", the object with the most triangles: if it is not part of the hand (Blender's startup cube?), delete "
                 "it in Blender or export only the selected objects");
        }
    }
}

void ReportHand(const std::string& meshPath, const std::string& outputPath,
                const GeometryOptions& geometry, const HandMesh& mesh) {
    std::printf("bounds: x %s, y %s, z %s\n", FieldRange(mesh, true, 0).c_str(),
                FieldRange(mesh, true, 1).c_str(), FieldRange(mesh, true, 2).c_str());
    // Both sides are measured on the same mesh, whichever hand the output name stands for.
    PrintThumbReach(mesh, "left hand (+1)", 1.0f);
    PrintThumbReach(mesh, "right hand (-1)", -1.0f);
    for (const std::string& warning : HandWarnings(mesh, outputPath, {true, geometry})) {
        Warn(meshPath + ": " + warning);
    }
    std::string stem = StemOf(outputPath);
    // At most one of these two warnings appears: the extension is looked at only once the name has
    // given a side, and the suggested name then keeps the stem and replaces just the extension.
    if (SideOfFileName(outputPath) == 0.0f) {
        Warn(outputPath + ": the DLL loads only vesk_tl.tvh (the left hand) and vesk_tr.tvh (the "
                          "right hand) from its TovarraVRHands folder; name the file one of those");
    } else if (ExtensionOf(outputPath) != ".tvh") {
        std::string name = stem + ".tvh";
        Warn(outputPath + ": the DLL loads only " + name + ", with that extension; name the file " +
             name);
    }
}
