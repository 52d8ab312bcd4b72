/*
 * Owns the two hand meshes, loads a mesh from a path and poses thumbs by passing gHandSettings and
 * a side sign to PoseThumbWith; a mesh must be loaded first, since posing starts from its rest
 * vertices.
 */
#include "hands/hand_meshes.h"

#include "config/hand_settings.h"
#include "hands/hand_cache.h"
#include "hands/thumb_pose.h"

#include <cstdio>
#include <share.h>

HandMesh gLeftHandMesh;
HandMesh gRightHandMesh;

bool LoadHandCache(const std::wstring& path, HandMesh& mesh) {
    std::FILE* file = _wfsopen(path.c_str(), L"rb", _SH_DENYNO);
    if (file == nullptr) {
        return false;
    }
    bool loaded = ReadHandCache(file, mesh);
    std::fclose(file);
    return loaded;
}

void PoseThumb(HandMesh& mesh, float side) {
    // Read afresh on each call, so changed thumb values show at the next pose.
    const HandSettings& s = gHandSettings;
    PoseThumbWith(mesh, side, s.ThumbAngleOffset, s.ThumbOffsetX, s.ThumbOffsetY, s.ThumbOffsetZ);
}

void PoseBothHands() {
    PoseHands(gLeftHandMesh, gRightHandMesh);
}

void PoseHands(HandMesh& left, HandMesh& right) {
    PoseThumb(left, kLeftHandSide);
    PoseThumb(right, kRightHandSide);
}
