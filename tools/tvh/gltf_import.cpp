#include "gltf_import.h"

#include "file_io.h"
#include "messages.h"
#include "gltf_accessors.h"
#include "gltf_placement.h"
#include "hands/hand_cache.h"

#include <tiny_gltf.h>

#include <climits>
#include <cstring>

namespace {

struct ImportState {
    const tinygltf::Model& model;
    ImportedMesh& mesh;
    uint64_t cornerCount = 0; // also counts what the limit kept out
    bool textureChosen = false;
    std::string problem;
};

// Corner numbers of each triangle of a primitive, three per triangle.
bool Triangulate(int mode, const std::vector<uint32_t>& order, std::vector<uint32_t>& triangles,
                 std::string& problem) {
    size_t n = order.size();
    triangles.clear();
    if (mode == TINYGLTF_MODE_TRIANGLES) {
        if (n % 3 != 0) {
            problem = "a triangle list whose index count " + std::to_string(n) +
                      " is not a multiple of three";
            return false;
        }
        triangles = order;
        return true;
    }
    for (size_t i = 0; i + 2 < n; ++i) {
        if (mode == TINYGLTF_MODE_TRIANGLE_FAN) {
            triangles.insert(triangles.end(), {order[0], order[i + 1], order[i + 2]});
        } else if (i % 2 == 0) {
            triangles.insert(triangles.end(), {order[i], order[i + 1], order[i + 2]});
        } else {
            triangles.insert(triangles.end(), {order[i + 1], order[i], order[i + 2]});
        }
    }
    return true;
}

// Keeps the first textured primitive's base-colour image, still encoded.
void ChooseTexture(ImportState& state, const tinygltf::Primitive& primitive) {
    const tinygltf::Model& model = state.model;
    if (state.textureChosen || primitive.material < 0 ||
        static_cast<size_t>(primitive.material) >= model.materials.size()) {
        return;
    }
    int textureIndex =
        model.materials[primitive.material].pbrMetallicRoughness.baseColorTexture.index;
    if (textureIndex < 0) {
        return;
    }
    state.textureChosen = true;
    ImportedMesh& mesh = state.mesh;
    mesh.textureName = "base-colour texture " + std::to_string(textureIndex);
    if (static_cast<size_t>(textureIndex) >= model.textures.size()) {
        mesh.textureProblem =
            "its base-colour texture " + std::to_string(textureIndex) + " does not exist";
        return;
    }
    int source = model.textures[textureIndex].source;
    if (source < 0 || static_cast<size_t>(source) >= model.images.size()) {
        mesh.textureProblem = "its base-colour texture has no PNG or JPEG image";
        return;
    }
    const tinygltf::Image& image = model.images[source];
    if (image.bufferView >= 0) {
        mesh.textureName = "image " + std::to_string(source);
        const uint8_t* data = nullptr;
        size_t size = 0;
        std::string problem;
        if (!BufferViewBytes(model, image.bufferView, data, size, problem)) {
            mesh.textureProblem = "image " + std::to_string(source) + ": " + problem;
            return;
        }
        mesh.textureBytes.assign(data, data + size);
        return;
    }
    bool external = image.uri.rfind("data:", 0) != 0;
    mesh.textureName = external ? image.uri : "image " + std::to_string(source);
    if (image.image.empty()) {
        mesh.textureProblem = "cannot read its base-colour image \"" +
                              (external ? image.uri : mesh.textureName) + "\"";
        return;
    }
    mesh.textureBytes = image.image;
}

bool ImportPrimitive(ImportState& state, const tinygltf::Primitive& primitive,
                     const Placement& placement) {
    const tinygltf::Model& model = state.model;
    if (primitive.mode != TINYGLTF_MODE_TRIANGLES &&
        primitive.mode != TINYGLTF_MODE_TRIANGLE_STRIP &&
        primitive.mode != TINYGLTF_MODE_TRIANGLE_FAN) {
        return true; // points and lines draw no surface
    }
    auto position = primitive.attributes.find("POSITION");
    if (position == primitive.attributes.end()) {
        state.problem = "a primitive has no POSITION";
        return false;
    }
    int texCoordSet = 0;
    if (primitive.material >= 0 &&
        static_cast<size_t>(primitive.material) < model.materials.size()) {
        const tinygltf::TextureInfo& baseColour =
            model.materials[primitive.material].pbrMetallicRoughness.baseColorTexture;
        texCoordSet = baseColour.index >= 0 ? baseColour.texCoord : 0;
    }
    std::string texCoordName = "TEXCOORD_" + std::to_string(texCoordSet);
    auto texCoord = primitive.attributes.find(texCoordName);
    if (texCoord == primitive.attributes.end()) {
        state.problem = "a primitive has no texture coordinates (" + texCoordName + ")";
        return false;
    }
    std::vector<float> positions;
    std::vector<float> uvs;
    if (!ReadAccessorFloats(model, position->second, 3, positions, state.problem) ||
        !ReadAccessorFloats(model, texCoord->second, 2, uvs, state.problem)) {
        return false;
    }
    size_t vertexCount = positions.size() / 3;
    if (uvs.size() / 2 != vertexCount) {
        state.problem = texCoordName + " and POSITION have different counts";
        return false;
    }
    std::vector<uint32_t> order;
    if (primitive.indices >= 0) {
        if (!ReadAccessorIndices(model, primitive.indices, order, state.problem)) {
            return false;
        }
    } else {
        if (vertexCount > UINT32_MAX) {
            state.problem = "a primitive has too many vertices";
            return false;
        }
        order.resize(vertexCount);
        for (size_t i = 0; i < vertexCount; ++i) {
            order[i] = static_cast<uint32_t>(i);
        }
    }
    std::vector<uint32_t> triangles;
    if (!Triangulate(primitive.mode, order, triangles, state.problem)) {
        return false;
    }
    for (size_t i = 0; i < triangles.size(); ++i) {
        if (triangles[i] >= vertexCount) {
            state.problem = "accessor " + std::to_string(primitive.indices) + " holds the index " +
                            std::to_string(triangles[i]) + ", not below its " +
                            std::to_string(vertexCount) + " vertices";
            return false;
        }
    }
    ChooseTexture(state, primitive);
    state.cornerCount += triangles.size();
    if (state.cornerCount > kMaxHandIndices) {
        return true; // reported with the full count once every primitive is counted
    }
    bool reverse = TurnsInsideOut(placement);
    for (size_t t = 0; t < triangles.size(); t += 3) {
        for (size_t k = 0; k < 3; ++k) {
            uint32_t vertex = triangles[t + (reverse && k > 0 ? 3 - k : k)];
            Corner corner;
            std::memcpy(corner.position, &positions[vertex * 3], sizeof corner.position);
            std::memcpy(corner.uv, &uvs[vertex * 2], sizeof corner.uv);
            Place(placement, corner.position);
            state.mesh.corners.push_back(corner);
        }
    }
    return true;
}

bool ImportMesh(ImportState& state, int meshIndex, const Placement& placement) {
    if (meshIndex < 0 || static_cast<size_t>(meshIndex) >= state.model.meshes.size()) {
        state.problem = "mesh " + std::to_string(meshIndex) + " does not exist";
        return false;
    }
    for (const tinygltf::Primitive& primitive : state.model.meshes[meshIndex].primitives) {
        if (!ImportPrimitive(state, primitive, placement)) {
            return false;
        }
    }
    return true;
}

bool ImportNode(ImportState& state, int index, const Placement& parent, std::vector<bool>& seen) {
    const tinygltf::Model& model = state.model;
    if (index < 0 || static_cast<size_t>(index) >= model.nodes.size()) {
        state.problem = "node " + std::to_string(index) + " does not exist";
        return false;
    }
    if (seen[index]) {
        state.problem = "node " + std::to_string(index) + " appears twice in the scene";
        return false;
    }
    seen[index] = true;
    const tinygltf::Node& node = model.nodes[index];
    Placement local;
    if (!LocalPlacement(node, index, local, state.problem)) {
        return false;
    }
    Placement placement = Compose(parent, local);
    if (node.mesh >= 0 && !ImportMesh(state, node.mesh, placement)) {
        return false;
    }
    for (int child : node.children) {
        if (!ImportNode(state, child, placement, seen)) {
            return false;
        }
    }
    return true;
}

bool ImportScene(ImportState& state) {
    const tinygltf::Model& model = state.model;
    if (model.scenes.empty()) {
        // No scene to place them: every mesh as it is stored.
        for (size_t i = 0; i < model.meshes.size(); ++i) {
            if (!ImportMesh(state, static_cast<int>(i), Placement{})) {
                return false;
            }
        }
        return true;
    }
    int scene = model.defaultScene >= 0 ? model.defaultScene : 0;
    if (static_cast<size_t>(scene) >= model.scenes.size()) {
        state.problem = "scene " + std::to_string(scene) + " does not exist";
        return false;
    }
    std::vector<bool> seen(model.nodes.size(), false);
    for (int node : model.scenes[scene].nodes) {
        if (!ImportNode(state, node, Placement{}, seen)) {
            return false;
        }
    }
    return true;
}

// Keeps images encoded: tvh decodes the one it uses itself. Images in buffer
// views are read later, once their bounds are checked.
bool KeepEncodedImage(tinygltf::Image* image, const int, std::string*, std::string*, int, int,
                      const unsigned char* bytes, int size, void*) {
    if (image->bufferView < 0 && size > 0) {
        image->image.assign(bytes, bytes + size);
        image->as_is = true;
    }
    return true;
}

} // namespace

bool ImportGltf(const std::string& path, ImportedMesh& mesh, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes, error)) {
        return false;
    }
    if (bytes.size() > UINT_MAX) {
        error = path + ": is too large for a glTF file";
        return false;
    }
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(KeepEncodedImage, nullptr);
    tinygltf::Model model;
    std::string problem;
    std::string warning;
    std::string folder = FolderOf(path);
    bool binary = bytes.size() >= 4 && std::memcmp(bytes.data(), "glTF", 4) == 0;
    bool loaded = binary ? loader.LoadBinaryFromMemory(&model, &problem, &warning, bytes.data(),
                                                       static_cast<unsigned>(bytes.size()), folder)
                         : loader.LoadASCIIFromString(&model, &problem, &warning,
                                                      reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<unsigned>(bytes.size()), folder);
    if (!loaded) {
        problem = FirstLineOf(problem);
        error = path + ": not a valid glTF file" + (problem.empty() ? "" : ": " + problem);
        return false;
    }
    mesh = ImportedMesh{};
    mesh.uvOriginTop = true;
    ImportState state{model, mesh, 0, false, ""};
    if (!ImportScene(state)) {
        error = path + ": " + state.problem;
        return false;
    }
    if (state.cornerCount > kMaxHandIndices) {
        error = path + ": " + OverLimit("index count", state.cornerCount, kMaxHandIndices);
        return false;
    }
    if (!state.textureChosen) {
        mesh.textureProblem = "has no base-colour texture";
    }
    return true;
}
