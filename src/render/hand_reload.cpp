#include "render/hand_reload.h"

#include "config/hand_settings.h"
#include "hands/hand_meshes.h"
#include "module/diagnostic_log.h"
#include "render/hand_gpu_objects.h"
#include "render/hand_setup.h"
#include "render/renderer_state.h"

#include <utility>

namespace {

bool SameValue(float a, float b) {
    return a == b || (a != a && b != b); // a value that is not a number equals itself here
}

bool SameSettings(const HandSettings& a, const HandSettings& b) {
    return SameValue(a.Scale, b.Scale) && SameValue(a.OffsetX, b.OffsetX) &&
           SameValue(a.OffsetY, b.OffsetY) && SameValue(a.OffsetZ, b.OffsetZ) &&
           SameValue(a.RotateX, b.RotateX) && SameValue(a.RotateY, b.RotateY) &&
           SameValue(a.RotateZ, b.RotateZ) && SameValue(a.ThumbAngleOffset, b.ThumbAngleOffset) &&
           SameValue(a.ThumbOffsetX, b.ThumbOffsetX) && SameValue(a.ThumbOffsetY, b.ThumbOffsetY) &&
           SameValue(a.ThumbOffsetZ, b.ThumbOffsetZ);
}

} // namespace

void ReloadHandSettings() {
    const HandSettings inUse = gHandSettings;
    try {
        ReadHandSettings();
    } catch (...) { // out of memory part-way through: no value of the edit counts
        gHandSettings = inUse;
        LogLine("Could not apply the reloaded Vesk hand settings; the previous ones stay.");
        return;
    }
    if (SameSettings(gHandSettings, inUse)) {
        gHandSettings = inUse;
        return;
    }
    PoseBothHands();
    if (!ReplaceVertexBuffers(gHandRenderer.device, gLeftHandMesh, gRightHandMesh)) {
        gHandSettings = inUse;
        PoseBothHands(); // the meshes agree again with the buffers that stay
        LogLine("Could not apply the reloaded Vesk hand settings; the previous ones stay.");
        return;
    }
    LogHandSettings("Vesk hand settings reloaded.");
}

void ReloadHandFiles() {
    HandMesh left;
    HandMesh right;
    bool made = false;
    try {
        made = LoadHandFiles(left, right);
        if (made) {
            PoseHands(left, right);
        }
    } catch (...) { // out of memory: the new hands own no GPU object yet
        made = false;
    }
    if (made) {
        ID3D11Device* device = gHandRenderer.device;
        made = CreateHandGpuObjects(device, left) && CreateHandGpuObjects(device, right);
    }
    if (!made) {
        ReleaseHandGpuObjects(left);
        ReleaseHandGpuObjects(right);
        LogLine("Could not reload the Vesk hand cache files; the previous hands stay.");
        return;
    }
    std::swap(gLeftHandMesh, left);
    std::swap(gRightHandMesh, right);
    ReleaseHandGpuObjects(left); // the hands that were in use
    ReleaseHandGpuObjects(right);
    LogLine("Vesk hand cache files reloaded.");
}
