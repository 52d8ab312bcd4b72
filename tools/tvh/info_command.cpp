/*
 * Prints a report on each hand cache file and turns what it finds into an exit status. InfoOf
 * inspects one file, prints its header fields and, when the file is accepted, its geometry, side,
 * problems and warnings. RunInfo keeps the side of each file in an array parallel to the paths,
 * and compares sides between files once every file has been reported. The status is the highest
 * that a file gave, or 1 after a pair warning.
 */
#include "info_command.h"

#include "cache_examine.h"
#include "hands/hand_cache.h"
#include "hand_findings.h"
#include "hand_report.h"
#include "hand_side.h"
#include "messages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// Fields are printed only as far as they were read, so a truncated file still shows what it has:
// with one field read, the vertex count and then the bare file size.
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
        // Both sizes are unsigned, so the subtraction is done only where it cannot go below zero.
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

// One file: its exit status; `side` gets its hand when the DLL loads it.
int InfoOf(const std::string& path, HandSide& side) {
    CacheInspection inspection;
    std::string error;
    if (!InspectHandCacheFile(path, inspection, error)) {
        return Fail(error);
    }
    std::printf("%s\n", path.c_str());
    PrintHeader(inspection);
    std::vector<std::string> problems;
    std::vector<std::string> warnings;
    // The mesh is used only for an accepted file. A refused one leaves side as it came in and gets
    // the refusal as its one problem, so that it too returns 1.
    if (inspection.accepted) {
        const HandMesh& mesh = inspection.mesh;
        std::printf("bounds: x %s, y %s, z %s\n", FieldRange(mesh, true, 0).c_str(),
                    FieldRange(mesh, true, 1).c_str(), FieldRange(mesh, true, 2).c_str());
        std::printf("texcoords: u %s, v %s\n", FieldRange(mesh, false, 0).c_str(),
                    FieldRange(mesh, false, 1).c_str());
        PrintThumbReach(mesh, "left hand (+1)", 1.0f);
        PrintThumbReach(mesh, "right hand (-1)", -1.0f);
        side = SideFromGeometry(mesh);
        std::printf("side: %s (its thumb: %s%s)\n",
                    side.sign == 0.0f ? "cannot tell" : HandName(side.sign).c_str(),
                    side.evidence.c_str(),
                    side.sign == 0.0f ? ""
                    : side.sure       ? "; sure"
                                      : "; likely, not sure");
        problems = FindMeshProblems(mesh);
        warnings = HandWarnings(mesh, path, HandAdvice{});
    } else {
        problems.push_back("the DLL refuses this file: " + inspection.rejection);
    }
    for (const std::string& problem : problems) {
        std::printf("problem: %s\n", problem.c_str());
    }
    for (const std::string& warning : warnings) {
        std::printf("warning: %s\n", warning.c_str());
    }
    // Warnings count like problems: 0 is returned only when both lists are empty.
    if (problems.empty() && warnings.empty()) {
        std::printf("no problems found\n");
        return 0;
    }
    if (warnings.empty()) {
        std::printf("%s found\n", Counted(problems.size(), "problem", "problems").c_str());
    } else {
        std::printf("%s and %s found\n", Counted(problems.size(), "problem", "problems").c_str(),
                    Counted(warnings.size(), "warning", "warnings").c_str());
    }
    return 1;
}

} // namespace

int RunInfo(const std::vector<std::string>& paths) {
    int status = 0;
    // One default side per path, so that a file that could not be read or was refused still has an
    // entry for the pair check.
    std::vector<HandSide> sides(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) {
            std::printf("\n");
        }
        status = std::max(status, InfoOf(paths[i], sides[i]));
    }
    // A left and a right hand file given together: are they two hands?
    for (size_t i = 0; i < paths.size(); ++i) {
        for (size_t j = i + 1; j < paths.size(); ++j) {
            // Two files are compared whatever their names. Among more, a pair needs names of
            // opposite sign: signs 1, -1 and 0 give the products -1, 0 and 0, so only the first
            // two files are compared.
            bool meantAsAPair =
                paths.size() == 2 || SideOfFileName(paths[i]) * SideOfFileName(paths[j]) < 0.0f;
            if (!meantAsAPair) {
                continue;
            }
            for (const std::string& warning :
                 PairWarnings(paths[i], sides[i], paths[j], sides[j])) {
                std::printf("\nwarning: %s\n", warning.c_str());
                status = 1;
            }
        }
    }
    return status;
}
