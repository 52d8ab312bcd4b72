/*
 * Prints a hand file's header, then either the measurements of its mesh or the reason it was
 * refused, and turns the problems found into the exit status. InspectHandCacheFile fills the
 * inspection that the rest reads, so it runs first and its failure ends the command. The header is
 * printed before acceptance is looked at, so a refused file still shows what could be read.
 */
#include "info_command.h"

#include "cache_examine.h"
#include "hands/hand_cache.h"
#include "hand_report.h"
#include "messages.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

void PrintHeader(const CacheInspection& inspection) {
    std::printf("magic: %s\n", inspection.magicMatches ? "TVRHAND1" : "not \"TVRHAND1\"");
    // The inspection may hold only part of the header, so a field is printed only when enough of
    // them were read.
    if (inspection.headerFieldsRead >= 1) {
        std::printf("vertices: %u\n", inspection.vertexCount);
    }
    if (inspection.headerFieldsRead >= 2) {
        std::printf("indices: %u (%u triangles)\n", inspection.indexCount,
                    inspection.indexCount / 3);
    }
    // The needed size depends on all four fields, so with three read, the width is left out and
    // only the plain size line follows.
    if (inspection.headerFieldsRead >= 4) {
        std::printf("texture: %u x %u\n", inspection.width, inspection.height);
        uint64_t needed = HandCacheFileSize(inspection.vertexCount, inspection.indexCount,
                                            inspection.width, inspection.height);
        // Compared before subtracting, since the unsigned difference would wrap for a file that is
        // too short. 1000 bytes against 900 needed prints 100 after the texels.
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
    // The mesh is used only when accepted; otherwise the rejection becomes the single problem, and
    // the closing count and status 1 follow from it.
    if (inspection.accepted) {
        const HandMesh& mesh = inspection.mesh;
        std::printf("bounds: x %s, y %s, z %s\n", FieldRange(mesh, true, 0).c_str(),
                    FieldRange(mesh, true, 1).c_str(), FieldRange(mesh, true, 2).c_str());
        std::printf("texcoords: u %s, v %s\n", FieldRange(mesh, false, 0).c_str(),
                    FieldRange(mesh, false, 1).c_str());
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
