#include "pack_command.h"

#include "file_io.h"
#include "hand_report.h"
#include "messages.h"
#include "gltf_import.h"
#include "hands/hand_cache.h"
#include "obj_import.h"
#include "texture_io.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Outside these, in metres, the hand is most likely in other units.
constexpr double kLargestPlausibleHand = 1.0;
constexpr double kSmallestPlausibleHand = 0.03;

bool Import(const PackRequest& request, ImportedMesh& mesh, std::string& error) {
    const std::string& path = request.meshPath;
    ImportOptions options;
    options.material = request.material;
    options.textureGiven = !request.texturePath.empty();
    options.uvOrigin = request.uvOrigin;
    options.bindPose = request.bindPose;
    std::string extension = ExtensionOf(path);
    if (extension == ".gltf" || extension == ".glb") {
        return ImportGltf(path, options, mesh, error);
    }
    if (extension == ".obj") {
        return ImportObj(path, options, mesh, error);
    }
    error = path + ": unknown mesh format \"" + extension + "\" (tvh reads .gltf, .glb and .obj)";
    return false;
}

// The texture given on the command line, or else the one the mesh names.
bool LoadTexture(const PackRequest& request, const ImportedMesh& imported, HandMesh& mesh,
                 std::string& scaledFrom, std::string& error) {
    std::vector<uint8_t> encoded;
    std::string source;
    if (!request.texturePath.empty()) {
        source = request.texturePath;
        if (!ReadWholeFile(source, encoded, error)) {
            return false;
        }
    } else if (!imported.textureProblem.empty()) {
        error = request.meshPath + ": " + imported.textureProblem + "; give one with --texture";
        return false;
    } else if (!imported.texturePath.empty()) {
        source = imported.texturePath;
        if (!ReadWholeFile(source, encoded, error)) {
            return false;
        }
    } else {
        source = imported.textureEmbedded ? imported.textureName
                                          : request.meshPath + " (" + imported.textureName + ")";
        encoded = imported.textureBytes;
    }
    std::string problem;
    if (!DecodeTexture(encoded, request.maxTexture, mesh, problem, &scaledFrom)) {
        error = source + ": " + problem;
        return false;
    }
    return true;
}

// The thumb pose's side from the DLL's own file names; 0 when the name says none.
float SideOf(const std::string& outputPath) {
    std::string stem = StemOf(outputPath);
    return stem == "vesk_tl" ? 1.0f : stem == "vesk_tr" ? -1.0f : 0.0f;
}

// What the DLL will make of the hand: its size and the thumb pose's reach.
void ReportHand(const PackRequest& request, const HandMesh& mesh) {
    std::printf("bounds: x %s, y %s, z %s\n", FieldRange(mesh, true, 0).c_str(),
                FieldRange(mesh, true, 1).c_str(), FieldRange(mesh, true, 2).c_str());
    PrintThumbReach(mesh, "left hand (+1)", 1.0f);
    PrintThumbReach(mesh, "right hand (-1)", -1.0f);
    float low[3] = {mesh.vertices[0].position[0], mesh.vertices[0].position[1],
                    mesh.vertices[0].position[2]};
    float high[3] = {low[0], low[1], low[2]};
    for (const VertexPT& vertex : mesh.vertices) {
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], vertex.position[k]);
            high[k] = std::max(high[k], vertex.position[k]);
        }
    }
    double size = std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]});
    if (size > kLargestPlausibleHand || size < kSmallestPlausibleHand) {
        // The power of ten that brings it nearest to a hand's 0.2 m.
        double scale = std::pow(10.0, std::round(std::log10(0.2 / std::max(size, 1e-30))));
        char text[160];
        std::snprintf(text, sizeof text,
                      "the hand is %.3g across, but the DLL works in metres (a hand is about "
                      "0.2): try --scale %g",
                      size, scale);
        Warn(request.meshPath + ": " + text);
    }
    float lowUv[2] = {mesh.vertices[0].uv[0], mesh.vertices[0].uv[1]};
    float highUv[2] = {lowUv[0], lowUv[1]};
    for (const VertexPT& vertex : mesh.vertices) {
        for (int k = 0; k < 2; ++k) {
            lowUv[k] = std::min(lowUv[k], vertex.uv[k]);
            highUv[k] = std::max(highUv[k], vertex.uv[k]);
        }
    }
    if (lowUv[0] < 0.0f || lowUv[1] < 0.0f || highUv[0] > 1.0f || highUv[1] > 1.0f) {
        Warn(request.meshPath + ": texture coordinates reach outside 0 to 1 (u " +
             FieldRange(mesh, false, 0) + ", v " + FieldRange(mesh, false, 1) +
             "); the DLL clamps them to the texture's edge instead of repeating it");
    }
    float side = SideOf(request.outputPath);
    ThumbReach left = ThumbReachOf(mesh, 1.0f);
    ThumbReach right = ThumbReachOf(mesh, -1.0f);
    bool leftMoves = left.fully + left.partly > 0;
    bool rightMoves = right.fully + right.partly > 0;
    bool none = side > 0.0f ? !leftMoves : side < 0.0f ? !rightMoves : !leftMoves && !rightMoves;
    if (none) {
        std::string which = side > 0.0f   ? "the left hand's"
                            : side < 0.0f ? "the right hand's"
                                          : "either hand's";
        Warn(request.meshPath + ": no vertex lies in " + which +
             " thumb region (x 0.04 to 0.08, side-signed z past 0.01), so the thumb settings "
             "will move nothing; check --axes, --scale and --mirror");
    }
}

// An output that is one of the inputs would be lost as it is read, or after.
bool OverwritesAnInput(const PackRequest& request, const std::vector<std::string>& companions,
                       std::string& error) {
    std::vector<std::string> inputs = {request.meshPath, request.texturePath};
    inputs.insert(inputs.end(), companions.begin(), companions.end());
    for (const std::string& input : inputs) {
        if (!input.empty() && SameFile(input, request.outputPath)) {
            error = request.outputPath + ": is an input of this pack; write the hand file elsewhere";
            return true;
        }
    }
    return false;
}

} // namespace

int RunPack(const PackRequest& request) {
    ImportedMesh imported;
    std::string error;
    if (OverwritesAnInput(request, {}, error)) {
        return Fail(error);
    }
    if (!Import(request, imported, error)) {
        return Fail(error);
    }
    if (OverwritesAnInput(request, imported.companions, error)) {
        return Fail(error);
    }
    std::string folder = FolderOf(request.meshPath);
    for (const std::string& companion : imported.companions) {
        if (LiesOutside(folder, companion)) {
            Warn(request.meshPath + ": reads \"" + Capped(companion) +
                 "\", which lies outside the model's folder");
        }
    }
    for (const std::string& warning : imported.warnings) {
        Warn(request.meshPath + ": " + warning);
    }
    HandMesh mesh;
    std::string problem;
    if (!BuildHandGeometry(imported.corners, request.geometry, mesh, problem)) {
        return Fail(request.meshPath + ": " + problem);
    }
    std::string scaledFrom;
    if (!LoadTexture(request, imported, mesh, scaledFrom, error)) {
        return Fail(error);
    }
    if (!WriteFilesAtomically({{request.outputPath, EncodeHandCache(mesh)}}, error)) {
        return Fail(error);
    }
    std::printf("%s: %s vertices, %s indices, texture %u x %u\n", request.outputPath.c_str(),
                std::to_string(mesh.vertices.size()).c_str(),
                std::to_string(mesh.indices.size()).c_str(), mesh.width, mesh.height);
    if (!scaledFrom.empty()) {
        std::printf("texture scaled down from %s\n", scaledFrom.c_str());
    }
    if (!imported.materialNote.empty()) {
        std::printf("%s\n", imported.materialNote.c_str());
    }
    for (const std::string& note : imported.notes) {
        std::printf("%s\n", note.c_str());
    }
    ReportHand(request, mesh);
    return 0;
}
