/*
 * Carries one pack request from a model file to a written hand cache file. RunPack drives the
 * steps in order: Import fills an ImportedMesh, its corners become the geometry of a HandMesh,
 * LoadTexture decodes the texture into that same HandMesh, and the result is encoded and written.
 * Helpers that fail return false with a message in `error`, which RunPack passes to Fail. Until
 * the write has succeeded RunPack itself issues only warnings; the summary lines follow it.
 */
#include "pack_command.h"

#include "file_io.h"
#include "pack_report.h"
#include "messages.h"
#include "gltf_import.h"
#include "model_format.h"
#include "hands/hand_cache.h"
#include "obj_import.h"
#include "texture_io.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace {

// Models in the formats tvh does not read, told by their content whatever their
// name says (an FBX renamed .obj would otherwise be an OBJ with no triangles).
std::string OtherFormatOf(const std::string& path) {
    std::FILE* file = OpenFile(path, "rb");
    if (file == nullptr) {
        return ""; // the importer names the problem
    }
    std::vector<uint8_t> start(512);
    // Shrinks the buffer to the bytes really read, so a file shorter than 512 bytes is not judged
    // with trailing zeros as if they were its content.
    start.resize(std::fread(start.data(), 1, start.size(), file));
    std::fclose(file);
    std::error_code code;
    // The error_code overload does not throw; on failure its return value is no real size, so 0 is
    // passed on instead.
    uintmax_t size = std::filesystem::file_size(PathOf(path), code);
    return OtherModelFormat(start, code ? 0 : size);
}

bool Import(const PackRequest& request, ImportedMesh& mesh, std::string& error) {
    const std::string& path = request.meshPath;
    ImportOptions options;
    options.material = request.material;
    // Import learns only that a texture was given; LoadTexture reads the file itself later.
    options.textureGiven = !request.texturePath.empty();
    options.uvOrigin = request.uvOrigin;
    options.bindPose = request.bindPose;
    options.animation = request.animation;
    options.animationSeconds = request.animationSeconds;
    std::string extension = ExtensionOf(path);
    std::string other = OtherFormatOf(path);
    // The extension is asked only when the content gave no answer, so content wins where the two
    // disagree.
    if (other.empty()) {
        other = OtherModelFormatNamed(extension);
    }
    if (!other.empty()) {
        error = path + ": is " + other + ", which tvh does not read: " + ExportAdvice(other);
        return false;
    }
    if (extension == ".gltf" || extension == ".glb") {
        return ImportGltf(path, options, mesh, error);
    }
    if (extension == ".obj") {
        // An animation asked of an OBJ is an error, not ignored, so nobody gets an unposed hand
        // believing it was posed.
        if (!request.animation.empty()) {
            error = path + ": --animation: an OBJ file holds no animation";
            return false;
        }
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
    // The order of these branches is the precedence. A texture from the command line comes before
    // textureProblem, so a model whose own texture is unusable can still be packed with --texture.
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
        // Here `source` only names the texture in messages; the bytes come from the imported mesh
        // and no file is read.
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

// An output that is one of the inputs would be lost as it is read, or after.
bool OverwritesAnInput(const PackRequest& request, const std::vector<std::string>& companions,
                       std::string& error) {
    // The texture path is empty when none was given, hence the test for empty names in the loop.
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
    // Checked twice: here with the paths the request already holds, before anything is imported,
    // and again after the import, which is what reveals the companion files.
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
    // Runs on the imported corners, before BuildHandGeometry is given the scale, so the scale is
    // passed along to turn distances into final units.
    WarnOfStrayParts(request.meshPath, imported, request.geometry.scale);
    HandMesh mesh;
    std::string problem;
    if (!BuildHandGeometry(imported.corners, request.geometry, mesh, problem)) {
        return Fail(request.meshPath + ": " + problem);
    }
    float move[3] = {0.0f, 0.0f, 0.0f};
    if (request.geometry.center) {
        CenterHand(mesh, move);
    }
    std::string scaledFrom;
    if (!LoadTexture(request, imported, mesh, scaledFrom, error)) {
        return Fail(error);
    }
    // The output is first touched here, after every step that can reject the input, so a failed
    // import, geometry or texture leaves an existing hand file as it was.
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
    if (request.geometry.center) {
        std::printf("--center: moved the hand by (%g, %g, %g)\n", static_cast<double>(move[0]),
                    static_cast<double>(move[1]), static_cast<double>(move[2]));
    }
    for (const std::string& note : imported.notes) {
        std::printf("%s\n", note.c_str());
    }
    // Warnings from the report do not change the exit status: the hand file is already written,
    // and the pack counts as a success.
    ReportHand(request.meshPath, request.outputPath, request.geometry, mesh);
    return 0;
}
