/*
 * Turns a hand cache file into a model that other tools can open. The input must pass inspection
 * and the mesh check before anything is encoded. Each format then only adds to one list of files
 * in memory, the named output first and its companions after it. The list is checked against the
 * input and existing files, and written in a single call at the end, so every earlier failure
 * leaves the disk untouched.
 */
#include "unpack_command.h"

#include "cache_examine.h"
#include "file_io.h"
#include "messages.h"
#include "gltf_export.h"
#include "obj_export.h"
#include "texture_io.h"

#include <algorithm>
#include <cstdio>

namespace {

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

} // namespace

int RunUnpack(const std::string& inputPath, const std::string& outputPath, bool force) {
    std::string output = outputPath;
    if (output.empty()) {
        output = JoinPath(FolderOf(inputPath), StemOf(inputPath) + ".gltf");
    }
    std::string extension = ExtensionOf(output);
    if (extension != ".gltf" && extension != ".glb" && extension != ".obj") {
        return Fail(output + ": unknown output format \"" + extension +
                    "\" (tvh writes .gltf, .glb and .obj)");
    }
    CacheInspection inspection;
    std::string error;
    if (!InspectHandCacheFile(inputPath, inspection, error)) {
        return Fail(error);
    }
    if (!inspection.accepted) {
        return Fail(inputPath + ": the DLL refuses this file: " + inspection.rejection);
    }
    // An accepted file can still hold a mesh with problems; only the first is reported here.
    std::vector<std::string> problems = FindMeshProblems(inspection.mesh);
    if (!problems.empty()) {
        return Fail(inputPath + ": cannot be unpacked: " + problems.front() + " (see tvh info)");
    }
    HandMesh& mesh = inspection.mesh;
    std::string folder = FolderOf(output);
    std::string stem = StemOf(output);
    std::string imageFile = stem + ".png";
    std::vector<OutputFile> files;
    std::vector<uint8_t> png;
    std::string problem;
    if (extension == ".obj") {
        // OBJ readers split mtllib at spaces: the companions' names have none.
        std::replace(stem.begin(), stem.end(), ' ', '_');
        imageFile = stem + ".png";
        if (!EncodePng(mesh, png, problem)) {
            return Fail(output + ": " + problem);
        }
        std::string materialFile = stem + ".mtl";
        files.push_back({output, Bytes(EncodeObj(mesh, materialFile))});
        files.push_back({JoinPath(folder, materialFile), Bytes(EncodeObjMaterial(imageFile))});
        files.push_back({JoinPath(folder, imageFile), std::move(png)});
    } else {
        if (!EncodePng(mesh, png, problem)) {
            return Fail(output + ": " + problem);
        }
        bool binary = extension == ".glb";
        std::vector<uint8_t> gltf;
        // The PNG goes in together with its file name, and `png` may be moved from only after this
        // call. A .glb adds no second file to the list.
        if (!EncodeGltf(mesh, png, binary, imageFile, gltf, problem)) {
            return Fail(output + ": " + problem);
        }
        files.push_back({output, std::move(gltf)});
        if (!binary) {
            files.push_back({JoinPath(folder, imageFile), std::move(png)});
        }
    }
    // All paths are checked before the first write, so a refusal for the last file leaves none of
    // the others behind. `force` does not lift the ban on overwriting the input.
    for (size_t i = 0; i < files.size(); ++i) {
        if (SameFile(files[i].path, inputPath)) {
            return Fail(files[i].path + ": is the hand file being unpacked; write elsewhere");
        }
        // The output was named; its companions were not, and may be someone's work.
        if (i > 0 && !force && FileExists(files[i].path)) {
            return Fail(files[i].path + ": already exists and is not replaced without --force");
        }
    }
    if (!WriteFilesAtomically(files, error)) {
        return Fail(error);
    }
    for (const OutputFile& file : files) {
        std::printf("wrote %s\n", file.path.c_str());
    }
    return 0;
}
