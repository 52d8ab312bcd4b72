/*
 * The Windows side of the benchmark's platform calls: paths are widened for the wide runtime and
 * system calls, and the load goes through LoadHandCache. PoseThumb takes only the mesh and the
 * side, so PoseHand hands it the other thumb values through the global gHandSettings.
 */
#include "bench_file.h"

#include "config/hand_settings.h"
#include "hands/hand_meshes.h"

#include <windows.h>

#include <cstdio>
#include <share.h>

namespace {

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

} // namespace

std::string ScratchFilePath() {
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    // GetTempPathA ends its path with a backslash, so the name follows without a separator; the
    // process id keeps runs at the same time apart.
    return std::string(temp) + "tvh-bench-hand-" + std::to_string(GetCurrentProcessId()) + ".tvh";
}

bool WriteWholeFile(const std::string& path, const void* data, size_t size) {
    std::FILE* file = _wfopen(Wide(path).c_str(), L"wb");
    if (file == nullptr) {
        return false;
    }
    bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

void RemoveFile(const std::string& path) {
    DeleteFileW(Wide(path).c_str());
}

bool PlainRead(const std::string& path, void* target, size_t size) {
    std::FILE* file = _wfsopen(Wide(path).c_str(), L"rb", _SH_DENYNO);
    if (file == nullptr) {
        return false;
    }
    bool read = std::fread(target, 1, size, file) == size;
    std::fclose(file);
    return read;
}

bool LoadHand(const std::string& path, HandMesh& mesh) {
    return LoadHandCache(Wide(path), mesh);
}

void PoseHand(HandMesh& mesh, float side, float angle, float x, float y, float z) {
    // Starting from the defaults keeps earlier changes to the settings out of the pose. The values
    // set here stay in the global after the call.
    gHandSettings = kDefaultHandSettings;
    gHandSettings.ThumbAngleOffset = angle;
    gHandSettings.ThumbOffsetX = x;
    gHandSettings.ThumbOffsetY = y;
    gHandSettings.ThumbOffsetZ = z;
    PoseThumb(mesh, side);
}

const char* LoaderName() {
    return "LoadHandCache";
}
