#include "info_command.h"

#include "cache_examine.h"
#include "hands/hand_cache.h"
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

// The range of the finite values of one field.
std::string Range(const HandMesh& mesh, bool position, int field) {
    float low = std::numeric_limits<float>::infinity();
    float high = -low;
    for (const VertexPT& vertex : mesh.vertices) {
        float value = position ? vertex.position[field] : vertex.uv[field];
        if (std::isfinite(value)) {
            low = value < low ? value : low;
            high = value > high ? value : high;
        }
    }
    if (low > high) {
        return "none finite";
    }
    return "[" + Number(low) + ", " + Number(high) + "]";
}

void PrintThumbReach(const HandMesh& mesh, const char* side, float sign) {
    size_t fully = 0;
    size_t partly = 0;
    for (const VertexPT& vertex : mesh.vertices) {
        float weight = ThumbWeight(vertex.position[0], vertex.position[2], sign);
        fully += weight >= 1.0f ? 1 : 0;
        partly += weight > 0.0f && weight < 1.0f ? 1 : 0;
    }
    std::printf("thumb pose, %s: %s fully, %s partly\n", side,
                Counted(fully, "vertex", "vertices").c_str(), std::to_string(partly).c_str());
}

void PrintHeader(const CacheInspection& inspection) {
    std::printf("magic: %s\n", inspection.magicMatches ? "TVRHAND1" : "not \"TVRHAND1\"");
    if (inspection.headerFieldsRead >= 1) {
        std::printf("vertices: %u\n", inspection.vertexCount);
    }
    if (inspection.headerFieldsRead >= 2) {
        std::printf("indices: %u (%u triangles)\n", inspection.indexCount,
                    inspection.indexCount / 3);
    }
    if (inspection.headerFieldsRead >= 4) {
        std::printf("texture: %u x %u\n", inspection.width, inspection.height);
        uint64_t needed = HandCacheFileSize(inspection.vertexCount, inspection.indexCount,
                                            inspection.width, inspection.height);
        if (inspection.fileSize >= needed) {
            std::printf("size: %llu bytes, %llu after the texels (never read)\n",
                        static_cast<unsigned long long>(inspection.fileSize),
                        static_cast<unsigned long long>(inspection.fileSize - needed));
        } else {
            std::printf("size: %llu bytes, the header needs %llu\n",
                        static_cast<unsigned long long>(inspection.fileSize),
                        static_cast<unsigned long long>(needed));
        }
    } else {
        std::printf("size: %llu bytes\n", static_cast<unsigned long long>(inspection.fileSize));
    }
}

} // namespace

int RunInfo(const std::string& path) {
    CacheInspection inspection;
    std::string error;
    if (!InspectHandCacheFile(path, inspection, error)) {
        return Fail(error);
    }
    std::printf("%s\n", path.c_str());
    PrintHeader(inspection);
    std::vector<std::string> problems;
    if (inspection.accepted) {
        const HandMesh& mesh = inspection.mesh;
        std::printf("bounds: x %s, y %s, z %s\n", Range(mesh, true, 0).c_str(),
                    Range(mesh, true, 1).c_str(), Range(mesh, true, 2).c_str());
        std::printf("texcoords: u %s, v %s\n", Range(mesh, false, 0).c_str(),
                    Range(mesh, false, 1).c_str());
        PrintThumbReach(mesh, "left hand (+1)", 1.0f);
        PrintThumbReach(mesh, "right hand (-1)", -1.0f);
        problems = FindMeshProblems(mesh);
    } else {
        problems.push_back("the DLL refuses this file: " + inspection.rejection);
    }
    for (const std::string& problem : problems) {
        std::printf("problem: %s\n", problem.c_str());
    }
    if (problems.empty()) {
        std::printf("no problems found\n");
        return 0;
    }
    std::printf("%s found\n", Counted(problems.size(), "problem", "problems").c_str());
    return 1;
}
