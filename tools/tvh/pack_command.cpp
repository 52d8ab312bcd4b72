#include "pack_command.h"

#include "file_io.h"
#include "messages.h"
#include "gltf_import.h"
#include "hands/hand_cache.h"
#include "obj_import.h"
#include "texture_io.h"

#include <cstdio>

namespace {

bool Import(const std::string& path, ImportedMesh& mesh, std::string& error) {
    std::string extension = ExtensionOf(path);
    if (extension == ".gltf" || extension == ".glb") {
        return ImportGltf(path, mesh, error);
    }
    if (extension == ".obj") {
        return ImportObj(path, mesh, error);
    }
    error = path + ": unknown mesh format \"" + extension + "\" (tvh reads .gltf, .glb and .obj)";
    return false;
}

// The texture given on the command line, or else the one the mesh names.
bool LoadTexture(const PackRequest& request, const ImportedMesh& imported, HandMesh& mesh,
                 std::string& error) {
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
        source = request.meshPath + " (" + imported.textureName + ")";
        encoded = imported.textureBytes;
    }
    std::string problem;
    if (!DecodeTexture(encoded, mesh, problem)) {
        error = source + ": " + problem;
        return false;
    }
    return true;
}

} // namespace

int RunPack(const PackRequest& request) {
    ImportedMesh imported;
    std::string error;
    if (!Import(request.meshPath, imported, error)) {
        return Fail(error);
    }
    HandMesh mesh;
    std::string problem;
    if (!BuildHandGeometry(imported.corners, request.geometry, mesh, problem)) {
        return Fail(request.meshPath + ": " + problem);
    }
    if (!LoadTexture(request, imported, mesh, error)) {
        return Fail(error);
    }
    bool originTop = request.uvOrigin == "auto" ? imported.uvOriginTop : request.uvOrigin == "top";
    if (!originTop) {
        FlipTextureRows(mesh);
    }
    if (!WriteFilesAtomically({{request.outputPath, EncodeHandCache(mesh)}}, error)) {
        return Fail(error);
    }
    std::printf("%s: %s vertices, %s indices, texture %u x %u\n", request.outputPath.c_str(),
                std::to_string(mesh.vertices.size()).c_str(),
                std::to_string(mesh.indices.size()).c_str(), mesh.width, mesh.height);
    return 0;
}
