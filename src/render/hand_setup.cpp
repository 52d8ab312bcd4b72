/*
 * Loads the two hand cache files as a pair and writes the settings in use as one log line.
 */
#include "render/hand_setup.h"

#include "config/hand_settings.h"
#include "hands/hand_meshes.h"
#include "module/diagnostic_log.h"
#include "module/module_paths.h"

bool LoadHandFiles(HandMesh& left, HandMesh& right) {
    // When the right file fails, left is already loaded; ReloadHandFiles therefore passes
    // temporary meshes and swaps them in on success.
    return LoadHandCache(GetDataFilePath(kLeftHandFileName), left) &&
           LoadHandCache(GetDataFilePath(kRightHandFileName), right);
}

void LogHandSettings(const char* lead) {
    const HandSettings& s = gHandSettings;
    LogLine("%s scale=%.3f offset=(%.4f, %.4f, %.4f) rotation=(%.2f, %.2f, %.2f) "
            "thumb=(%.4f, %.4f, %.4f) angle=%.1f",
            lead, s.Scale, s.OffsetX, s.OffsetY, s.OffsetZ, s.RotateX, s.RotateY, s.RotateZ,
            s.ThumbOffsetX, s.ThumbOffsetY, s.ThumbOffsetZ, s.ThumbAngleOffset);
}
