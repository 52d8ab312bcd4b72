/*
 * Turns the bytes of a .gltf or .glb file into a flat list of placed triangle corners, with the
 * texture, notes and warnings that go with them. ImportGltfBytes checks the JSON's nesting, lets
 * tinygltf parse it, poses the model if an animation is asked for, and then walks the scene:
 * ImportScene, ImportTree, ImportMesh, ImportPrimitive. An ImportState travels down that walk and
 * gathers decoded accessors, counts and used materials. The order matters: posing comes before the
 * walk because the walk reads nodes from the model, and the corner limit, the texture check and
 * the notes come after it because they need its totals. A step that fails returns false and leaves
 * its reason in a problem string, which gets the file's name in front at the top.
 */
#include "gltf_import.h"

#include "file_io.h"
#include "gltf_accessors.h"
#include "gltf_animation.h"
#include "gltf_deform.h"
#include "gltf_extensions.h"
#include "gltf_materials.h"
#include "gltf_placement.h"
#include "hands/hand_cache.h"
#include "json_nesting.h"
#include "messages.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

// Holds references only, so the model, the options and the mesh must outlive it. One state serves
// one import: its counts and caches are never reset.
struct ImportState {
    ImportState(const tinygltf::Model& m, const ImportOptions& o, ImportedMesh& out)
        : model(m), options(o), mesh(out) {}
    const tinygltf::Model& model;
    const ImportOptions& options;
    ImportedMesh& mesh;
    std::vector<int> keptMaterials; // -1 for none; empty: every material
    uint64_t cornerCount = 0;       // also counts what the limit kept out
    uint64_t verticesRead = 0;      // of the position accessors decoded, each once
    size_t primitives = 0;          // of surfaces, kept or not
    size_t keptPrimitives = 0;
    size_t morphedPrimitives = 0;   // with a default morph weight other than 0
    std::vector<int> posedSkins;    // each once
    std::vector<int> skinsAtBindPose; // of posedSkins, those whose joints all stand bound
    std::vector<int> usedMaterials; // of the kept primitives, each once
    std::vector<std::vector<std::string>> objectsOfMaterial;  // by usedMaterials' order
    // Both caches are maps because their entries stay where they are when others are added:
    // ImportPrimitive holds a pointer to its positions while it reads more accessors.
    std::map<std::pair<int, int>, std::vector<float>> floats; // by accessor, components
    std::map<int, std::vector<uint32_t>> indices;             // by accessor
    std::vector<Placement> world; // every node's, found at the first posed skin
    std::string problem;
};

// How one node's mesh is drawn: its placement, or its skin's joints, and the
// default morph weights.
struct MeshUse {
    Placement placement;
    // Points at a local vector of ImportMesh, so it is valid only while that call imports its
    // primitives.
    const std::vector<Matrix>* joints = nullptr; // null: not skinned, or in its bind pose
    const std::vector<double>* weights = nullptr;
    std::string label; // the object in messages: "node 1 \"Cube\""
};

// The mesh number must be valid already; ImportMesh checks it before any label is made.
std::string MeshLabel(const tinygltf::Model& model, int mesh) {
    const std::string& name = model.meshes[mesh].name;
    return "mesh " + std::to_string(mesh) + (name.empty() ? "" : " \"" + Capped(name) + "\"");
}

// Corners a primitive of `mode` with `n` indices makes, without reading them.
uint64_t CornersOf(int mode, uint64_t n) {
    // A list gives its count as it stands, even when that is no multiple of three; Triangulate
    // refuses such a list later.
    if (mode == TINYGLTF_MODE_TRIANGLES) {
        return n;
    }
    // A strip or fan of n indices makes n - 2 triangles: 5 indices make 3 triangles, so 9 corners.
    // The test for n >= 3 also keeps the unsigned n - 2 from wrapping round.
    return n >= 3 ? 3 * (n - 2) : 0;
}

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
    // Written as i + 2 < n because n - 2 would wrap for fewer than two indices; a strip or fan
    // that short gives no triangles and is no error.
    for (size_t i = 0; i + 2 < n; ++i) {
        // Every triangle of a fan shares the first corner: 0 1 2 3 gives (0, 1, 2) and (0, 2, 3).
        if (mode == TINYGLTF_MODE_TRIANGLE_FAN) {
            triangles.insert(triangles.end(), {order[0], order[i + 1], order[i + 2]});
        } else if (i % 2 == 0) {
            triangles.insert(triangles.end(), {order[i], order[i + 1], order[i + 2]});
        } else {
            // Every second triangle of a strip runs the other way round, so its first two corners
            // are swapped to keep all facing the same side: 0 1 2 3 gives (0, 1, 2) and (2, 1, 3).
            triangles.insert(triangles.end(), {order[i + 1], order[i], order[i + 2]});
        }
    }
    return true;
}

// Decodes each accessor once, however many primitives share it; the position
// accessors hold no more vertices in all than a hand file's corners could use.
const std::vector<float>* Floats(ImportState& state, int accessor, int components) {
    // The component count is part of the key, so an accessor asked for as three floats and as two
    // is held as two separate entries.
    auto key = std::make_pair(accessor, components);
    auto known = state.floats.find(key);
    if (known != state.floats.end()) {
        return &known->second;
    }
    // Counted before decoding, so the read that would pass the limit is never made. Any
    // three-component read counts, those made through ReaderOf included; one found in the cache
    // above does not count again.
    if (components == 3) {
        state.verticesRead += AccessorCount(state.model, accessor);
        if (state.verticesRead > kMaxHandIndices) {
            state.problem = "its POSITION accessors hold " + std::to_string(state.verticesRead) +
                            " vertices, over the " + std::to_string(kMaxHandIndices) +
                            " that tvh reads";
            return nullptr;
        }
    }
    std::vector<float> values;
    if (!ReadAccessorFloats(state.model, accessor, components, values, state.problem)) {
        return nullptr;
    }
    return &state.floats.emplace(key, std::move(values)).first->second;
}

// The reader lets the morph and skin helpers share the cache and the vertex limit. It captures the
// state by reference and must not outlive it.
FloatReader ReaderOf(ImportState& state) {
    return [&state](int accessor, int components) { return Floats(state, accessor, components); };
}

const std::vector<uint32_t>* Indices(ImportState& state, int accessor) {
    auto known = state.indices.find(accessor);
    if (known != state.indices.end()) {
        return &known->second;
    }
    std::vector<uint32_t> values;
    if (!ReadAccessorIndices(state.model, accessor, values, state.problem)) {
        return nullptr;
    }
    return &state.indices.emplace(accessor, std::move(values)).first->second;
}

// Decides by the option and not by whether keptMaterials is empty. A primitive without a material
// has number -1, which is kept only if -1 is in the list.
bool Kept(const ImportState& state, int material) {
    return state.options.material.empty() ||
           std::find(state.keptMaterials.begin(), state.keptMaterials.end(), material) !=
               state.keptMaterials.end();
}

bool ImportPrimitive(ImportState& state, int meshIndex, size_t primitiveIndex,
                     const MeshUse& use) {
    const Placement& placement = use.placement;
    const tinygltf::Model& model = state.model;
    const tinygltf::Primitive& primitive = model.meshes[meshIndex].primitives[primitiveIndex];
    std::string where = MeshLabel(model, meshIndex) + ", primitive " + std::to_string(primitiveIndex);
    if (primitive.mode != TINYGLTF_MODE_TRIANGLES &&
        primitive.mode != TINYGLTF_MODE_TRIANGLE_STRIP &&
        primitive.mode != TINYGLTF_MODE_TRIANGLE_FAN) {
        return true; // points and lines draw no surface
    }
    // Counted before the material filter, so that the note on --material can say how many of all
    // surfaces were kept, such as 2 of 5.
    ++state.primitives;
    // A filtered primitive is no failure, and it is left before the checks below: missing
    // positions or texture coordinates matter only in what is packed.
    if (!Kept(state, primitive.material)) {
        return true;
    }
    auto position = primitive.attributes.find("POSITION");
    if (position == primitive.attributes.end()) {
        state.problem = "a primitive has no POSITION (" + where + ")";
        return false;
    }
    // Counted before anything is read: past the limit nothing more is.
    uint64_t n = primitive.indices >= 0 ? AccessorCount(model, primitive.indices)
                                        : AccessorCount(model, position->second);
    // Worked out from the accessor's count alone. It goes on growing past the limit, when nothing
    // is added to the mesh any more, so the final message can give the whole number.
    state.cornerCount += CornersOf(primitive.mode, n);
    if (state.cornerCount > kMaxHandIndices) {
        return true; // reported with the full count once every primitive is counted
    }
    // The material's base colour decides which texture coordinate set is read, so two primitives
    // of one mesh may use different sets.
    int texCoordSet = BaseColourTexCoord(model, primitive.material);
    std::string texCoordName = "TEXCOORD_" + std::to_string(texCoordSet);
    auto texCoord = primitive.attributes.find(texCoordName);
    if (texCoord == primitive.attributes.end()) {
        state.problem = "a primitive has no texture coordinates (" + texCoordName + ") (" + where +
                        "); " + kNoUvAdvice;
        return false;
    }
    const std::vector<float>* positions = Floats(state, position->second, 3);
    if (positions == nullptr) {
        return false;
    }
    size_t vertexCount = positions->size() / 3;
    // Compared before reading, so that texture coordinates are never read past
    // what the positions allow.
    bool uvAccessorExists = texCoord->second >= 0 &&
                            static_cast<size_t>(texCoord->second) < model.accessors.size();
    // An accessor number out of range skips this comparison and goes on to Floats, since there is
    // no count to compare.
    if (uvAccessorExists && AccessorCount(model, texCoord->second) != vertexCount) {
        state.problem = texCoordName + " and POSITION have different counts (" + where + ")";
        return false;
    }
    const std::vector<float>* sourceUvs = Floats(state, texCoord->second, 2);
    if (sourceUvs == nullptr) {
        return false;
    }
    std::vector<uint32_t> order;
    if (primitive.indices >= 0) {
        const std::vector<uint32_t>* stored = Indices(state, primitive.indices);
        if (stored == nullptr) {
            return false;
        }
        order = *stored;
    } else {
        // Without indices the vertices are drawn in stored order, so the order is simply 0, 1, 2
        // and so on, and the steps below need no second case.
        order.resize(vertexCount);
        for (size_t i = 0; i < vertexCount; ++i) {
            order[i] = static_cast<uint32_t>(i);
        }
    }
    std::vector<uint32_t> triangles;
    if (!Triangulate(primitive.mode, order, triangles, state.problem)) {
        state.problem += " (" + where + ")";
        return false;
    }
    // The copying below uses these numbers unchecked, so each must be below vertexCount; texture
    // coordinates have the same count. An order made up above always passes, so the accessor named
    // in the message is a real one.
    for (uint32_t vertex : triangles) {
        if (vertex >= vertexCount) {
            state.problem = "accessor " + std::to_string(primitive.indices) + " holds the index " +
                            std::to_string(vertex) + ", not below its " +
                            std::to_string(vertexCount) + " vertices";
            return false;
        }
    }
    // Copies, because morphing, skinning and the texture changes below write to them, while the
    // cached originals may serve other primitives or another node with the same mesh.
    std::vector<float> points = *positions;
    std::vector<float> uvs = *sourceUvs;
    FloatReader read = ReaderOf(state);
    size_t morphed = 0;
    // Morphing comes before skinning, as glTF defines it: the targets are offsets from the unposed
    // shape, and the joints then move the morphed result.
    if (use.weights != nullptr &&
        !ApplyMorphWeights(primitive, *use.weights, texCoordSet, read, points, uvs, morphed,
                           state.problem)) {
        state.problem += " (" + where + ")";
        return false;
    }
    if (use.joints != nullptr && !SkinPositions(primitive, *use.joints, read, points, state.problem)) {
        state.problem += " (" + where + "); --bind-pose packs the mesh as bound";
        return false;
    }
    state.morphedPrimitives += morphed > 0 ? 1 : 0;
    // The material's transform works on the coordinates as the file stores them, so it has to come
    // before the flip below; in the other order its offset and rotation would act on turned
    // values.
    ApplyTextureTransform(model, primitive.material, uvs);
    if (state.options.uvOrigin == "bottom") {
        // Starts at 1 and steps by 2 to reach only the v of each pair: a v of 0.25 becomes 0.75.
        for (size_t i = 1; i < uvs.size(); i += 2) {
            uvs[i] = static_cast<float>(1.0 - static_cast<double>(uvs[i]));
        }
    }
    ++state.keptPrimitives;
    // usedMaterials and objectsOfMaterial grow together, so a position in one is the same position
    // in the other. Adding to only one of them would put objects under the wrong material.
    auto used =
        std::find(state.usedMaterials.begin(), state.usedMaterials.end(), primitive.material);
    if (used == state.usedMaterials.end()) {
        state.usedMaterials.push_back(primitive.material);
        state.objectsOfMaterial.emplace_back();
        // The push_back may have moved the vector's storage and made the iterator invalid, so it
        // is taken again from the end.
        used = state.usedMaterials.end() - 1;
    }
    std::vector<std::string>& objects = state.objectsOfMaterial[used - state.usedMaterials.begin()];
    // A node whose mesh has several primitives of one material is listed under it once.
    if (std::find(objects.begin(), objects.end(), use.label) == objects.end()) {
        objects.push_back(use.label);
    }
    // A placement that mirrors turns the triangles' winding round, and with it the side they face;
    // the corner order is reversed to make up for it.
    bool reverse = TurnsInsideOut(placement);
    for (size_t t = 0; t < triangles.size(); t += 3) {
        for (size_t k = 0; k < 3; ++k) {
            // When reversed, k = 0, 1, 2 picks corners 0, 2, 1, so triangle (4, 5, 6) is written
            // as 4, 6, 5. The first corner stays first.
            uint32_t vertex = triangles[t + (reverse && k > 0 ? 3 - k : k)];
            Corner corner;
            std::memcpy(corner.position, &points[vertex * 3], sizeof corner.position);
            std::memcpy(corner.uv, &uvs[vertex * 2], sizeof corner.uv);
            // Places the corner's own copy and not `points`: a vertex shared by several triangles
            // would otherwise be placed more than once.
            Place(placement, corner.position);
            // Tested after placing, so it catches values that overflowed in morphing, skinning or
            // placement as well as those stored as not finite.
            for (float value : {corner.position[0], corner.position[1], corner.position[2],
                                corner.uv[0], corner.uv[1]}) {
                if (!std::isfinite(value)) {
                    state.problem =
                        "a vertex position or texture coordinate is not a finite number (" +
                        where + ", vertex " + std::to_string(vertex) + ")";
                    return false;
                }
            }
            state.mesh.corners.push_back(corner);
        }
    }
    return true;
}

// The mesh of `node` (-1: a mesh that no scene places) as the node draws it.
bool ImportMesh(ImportState& state, int meshIndex, int node, const Placement& placement) {
    const tinygltf::Model& model = state.model;
    // The number comes straight from the file's node. The label and ImportPrimitive index the
    // meshes without testing it again.
    if (meshIndex < 0 || static_cast<size_t>(meshIndex) >= model.meshes.size()) {
        state.problem = "mesh " + std::to_string(meshIndex) + " does not exist";
        return false;
    }
    MeshUse use;
    use.placement = placement;
    // The two arms differ in type, so this makes a temporary string, which the reference keeps
    // alive to the end of the function.
    const std::string& name = node >= 0 ? model.nodes[node].name : "";
    std::string label = node >= 0 ? "node " + std::to_string(node) : MeshLabel(model, meshIndex);
    use.label = name.empty() ? label : label + " \"" + Capped(name) + "\"";
    const tinygltf::Mesh& mesh = model.meshes[meshIndex];
    // The node's own weights, when it has any, replace the mesh's as a whole; the two are not
    // mixed. The pointer leads into the model, which outlives this call.
    const std::vector<double>* weights = &mesh.weights;
    if (node >= 0 && !model.nodes[node].weights.empty()) {
        weights = &model.nodes[node].weights;
    }
    // Null tells ImportPrimitive to leave out the morph step altogether.
    use.weights = weights->empty() ? nullptr : weights;
    int skin = node >= 0 ? model.nodes[node].skin : -1;
    std::vector<Matrix> joints;
    if (skin >= 0) {
        // A skinned mesh's node placement is never applied: the joints place it.
        use.placement = Placement{};
        if (!state.options.bindPose) {
            // Worked out once for all skins. An empty list can only mean not done yet, because the
            // node being drawn proves that the model has nodes.
            if (state.world.empty() && !WorldPlacements(model, state.world, state.problem)) {
                return false;
            }
            if (!JointMatrices(model, skin, state.world, ReaderOf(state), joints, state.problem)) {
                state.problem += "; --bind-pose packs the mesh as bound";
                return false;
            }
            use.joints = &joints;
            // Reached only when JointMatrices has succeeded; NoteDeformations later indexes
            // model.skins with these numbers. Several nodes may share a skin, which is noted once.
            if (std::find(state.posedSkins.begin(), state.posedSkins.end(), skin) ==
                state.posedSkins.end()) {
                state.posedSkins.push_back(skin);
                // An exact comparison is enough, since JointMatrices gives the exact identity for
                // a matrix close to it. If all are the identity, the joints leave every vertex
                // where it was bound.
                if (std::all_of(joints.begin(), joints.end(),
                                [](const Matrix& joint) { return joint == kIdentity; })) {
                    state.skinsAtBindPose.push_back(skin);
                }
            }
        }
    }
    // Remembered so that the part can cover exactly the corners this mesh adds.
    size_t first = state.mesh.corners.size();
    for (size_t i = 0; i < mesh.primitives.size(); ++i) {
        if (!ImportPrimitive(state, meshIndex, i, use)) {
            return false;
        }
    }
    // A part runs from `first` up to but not including the end: 36 corners added after 300 give
    // 300 to 336. A mesh whose primitives were all filtered out, or that draws no surface, gets no
    // part.
    if (state.mesh.corners.size() > first) {
        state.mesh.parts.push_back({use.label, first, state.mesh.corners.size()});
    }
    return true;
}

// The nodes under one scene root, parents before children and children in
// order, with an explicit stack: a chain of nodes cannot exhaust the real one.
bool ImportTree(ImportState& state, int root, std::vector<bool>& seen) {
    const tinygltf::Model& model = state.model;
    // Each entry carries its parent's finished placement, so nothing has to be looked up or undone
    // on the way back up the tree.
    struct Pending {
        int node;
        Placement parent;
        size_t depth;
    };
    std::vector<Pending> stack = {{root, Placement{}, 1}};
    while (!stack.empty()) {
        Pending pending = std::move(stack.back());
        stack.pop_back();
        int index = pending.node;
        if (index < 0 || static_cast<size_t>(index) >= model.nodes.size()) {
            state.problem = "node " + std::to_string(index) + " does not exist";
            return false;
        }
        // `seen` is shared by all roots of the scene, so this refuses a node under two parents or
        // two roots, and it also ends a cycle, which would otherwise go on until the depth limit.
        if (seen[index]) {
            state.problem = "node " + std::to_string(index) + " appears twice in the scene";
            return false;
        }
        // A root has depth 1, so exactly kMaxNodeDepth levels are allowed.
        if (pending.depth > kMaxNodeDepth) {
            state.problem = "node " + std::to_string(index) + " lies deeper than " +
                            std::to_string(kMaxNodeDepth) + " levels in the scene";
            return false;
        }
        seen[index] = true;
        const tinygltf::Node& node = model.nodes[index];
        Placement local;
        if (!LocalPlacement(node, index, local, state.problem)) {
            return false;
        }
        Placement placement = Compose(pending.parent, local);
        if (node.mesh >= 0 && !ImportMesh(state, node.mesh, index, placement)) {
            return false;
        }
        // Pushed last to first, because the stack gives back the newest entry: children 4 and 7 go
        // on as 7, 4, so 4 and everything below it is imported before 7. The order of corners and
        // parts depends on this.
        for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) {
            stack.push_back({*child, placement, pending.depth + 1});
        }
    }
    return true;
}

bool ImportScene(ImportState& state) {
    const tinygltf::Model& model = state.model;
    if (model.scenes.empty()) {
        // No scene to place them: every mesh as it is stored.
        for (size_t i = 0; i < model.meshes.size(); ++i) {
            // Node -1 means that there is no skin and no weights but the mesh's own, and that
            // messages name the mesh instead of a node.
            if (!ImportMesh(state, static_cast<int>(i), -1, Placement{})) {
                return false;
            }
        }
        return true;
    }
    // Only one scene is imported, the first if the file names no default; a mesh that no node of
    // that scene uses is left out.
    int scene = model.defaultScene >= 0 ? model.defaultScene : 0;
    if (static_cast<size_t>(scene) >= model.scenes.size()) {
        state.problem = "scene " + std::to_string(scene) + " does not exist";
        return false;
    }
    std::vector<bool> seen(model.nodes.size(), false);
    for (int node : model.scenes[scene].nodes) {
        if (!ImportTree(state, node, seen)) {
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
        // Copied, since the pointer is only lent for the length of the call. `as_is` marks the
        // bytes as still encoded rather than pixels.
        image->image.assign(bytes, bytes + size);
        image->as_is = true;
    }
    // True even when nothing was kept, so that a picture tvh may never need cannot fail the whole
    // load.
    return true;
}

// Buffers and images beside the file, opened by their UTF-8 names on every system.
bool CompanionExists(const std::string& path, void*) {
    return FileExists(path);
}

// The library asks for paths to be expanded here; they go back unchanged, so names with ~ or
// variables are taken literally.
std::string CompanionPath(const std::string& path, void*) {
    return path;
}

// Each file read is kept in `companions` (a std::vector<std::string>).
bool ReadCompanion(std::vector<unsigned char>* bytes, std::string* error, const std::string& path,
                   void* companions) {
    // Added before the read, so a file that could not be read is in the list as well.
    static_cast<std::vector<std::string>*>(companions)->push_back(path);
    std::string problem;
    if (ReadWholeFile(path, *bytes, problem)) {
        return true;
    }
    if (error != nullptr) {
        *error += problem + "\n";
    }
    return false;
}

// The library's set of callbacks includes one for writing; an import has nothing to write, so it
// always reports failure.
bool RefuseWrite(std::string*, const std::string&, const std::vector<unsigned char>&, void*) {
    return false;
}

// The JSON of a .glb: its first chunk, as far as the file holds it.
void JsonChunk(const std::vector<uint8_t>& bytes, const uint8_t*& text, size_t& size) {
    text = bytes.data();
    size = bytes.size();
    // The 12-byte file header and the chunk's 4-byte length and 4-byte type make 20 bytes. A
    // shorter file has no JSON to measure, and the size 0 leaves it to the library to reject.
    if (bytes.size() < 20) {
        size = 0;
        return;
    }
    uint32_t length = 0;
    std::memcpy(&length, bytes.data() + 12, sizeof length);
    text = bytes.data() + 20;
    // The length is the file's own claim, so it is cut to what is there: a claim of 500 in a file
    // of 100 bytes gives 80.
    size = std::min<size_t>(length, bytes.size() - 20);
}

void AddLibraryWarnings(const std::string& warning, ImportedMesh& mesh) {
    size_t start = 0;
    // The limit of 20 counts what is in the list already. The list is new when this is called, so
    // it bounds the library's lines and not the warnings added later.
    while (start < warning.size() && mesh.warnings.size() < 20) {
        size_t end = warning.find('\n', start);
        end = end == std::string::npos ? warning.size() : end;
        std::string line = FirstLineOf(warning.substr(start, end - start));
        // Images are the library's to load but tvh's to report: only the
        // base-colour one matters, and its problem is named where it is used.
        bool image = line.rfind("File not found", 0) == 0 ||
                     line.find("for image[") != std::string::npos;
        if (!line.empty() && !image) {
            mesh.warnings.push_back(line);
        }
        // Steps over the line break; after the last line this lies past the end, which ends the
        // loop.
        start = end + 1;
    }
}

std::string Quoted(const std::string& name) {
    return "\"" + Capped(name) + "\"";
}

// "animations \"Curl\" and \"Wave\"" of those that move one of the nodes.
std::string AnimationsMoving(const tinygltf::Model& model, const std::vector<int>& nodes,
                             const char* path) {
    std::vector<std::string> names;
    for (size_t a = 0; a < model.animations.size(); ++a) {
        const tinygltf::Animation& animation = model.animations[a];
        bool moves = std::any_of(animation.channels.begin(), animation.channels.end(),
                                 [&](const tinygltf::AnimationChannel& channel) {
                                     // A path given must match exactly. Null stands for any
                                     // movement of the node itself, so everything but morph
                                     // weights.
                                     bool kind = path != nullptr ? channel.target_path == path
                                                                 : channel.target_path != "weights";
                                     return kind && std::find(nodes.begin(), nodes.end(),
                                                              channel.target_node) != nodes.end();
                                 });
        if (moves) {
            names.push_back(animation.name.empty() ? std::to_string(a) : Quoted(animation.name));
        }
    }
    std::string list;
    for (size_t i = 0; i < names.size() && i < 5; ++i) {
        // Three names read "a, b and c". With six, the fifth is not the last, so it gets a comma
        // and \" and more\" follows after the loop.
        list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    if (names.empty()) {
        return "";
    }
    return (names.size() == 1 ? "animation " : "animations ") + list +
           (names.size() > 5 ? " and more" : "");
}

// "Lift 0, Curl 0.5": each shape key of the node's mesh at the value packed.
std::string ShapeKeyValues(const tinygltf::Model& model, int node) {
    // The number comes from an animation channel and may be absent or out of range; the empty
    // result makes the caller leave out the values.
    if (node < 0 || static_cast<size_t>(node) >= model.nodes.size()) {
        return "";
    }
    int meshIndex = model.nodes[node].mesh;
    if (meshIndex < 0 || static_cast<size_t>(meshIndex) >= model.meshes.size()) {
        return "";
    }
    const tinygltf::Mesh& mesh = model.meshes[meshIndex];
    const std::vector<double>& weights =
        model.nodes[node].weights.empty() ? mesh.weights : model.nodes[node].weights;
    // The first primitive speaks for the mesh: glTF requires all primitives of a mesh to have the
    // same number of targets.
    size_t targets = mesh.primitives.empty() ? 0 : mesh.primitives[0].targets.size();
    const tinygltf::Value& names = mesh.extras.Get("targetNames");
    std::string list;
    // At most ten are listed. A target without a name is shown by its number, and one without a
    // stored weight as 0.
    for (size_t t = 0; t < targets && t < 10; ++t) {
        std::string name = names.IsArray() && t < names.ArrayLen() && names.Get(t).IsString()
                               ? Capped(names.Get(static_cast<int>(t)).Get<std::string>())
                               : "target " + std::to_string(t);
        char value[32];
        std::snprintf(value, sizeof value, "%g", t < weights.size() ? weights[t] : 0.0);
        list += (t == 0 ? "" : ", ") + name + " " + value;
    }
    return list;
}

// Says what the skins and the morph targets did, and what an animation in the
// file would have changed: Blender writes the rest pose and the first frame's
// shape-key values unless Use Current Frame is ticked.
void NoteDeformations(ImportState& state) {
    const tinygltf::Model& model = state.model;
    for (int skin : state.posedSkins) {
        const std::string& name = model.skins[skin].name;
        state.mesh.notes.push_back(
            "skin " + std::to_string(skin) + (name.empty() ? "" : " " + Quoted(name)) +
            ": packed as its joints pose it (--bind-pose packs it as bound)");
    }
    if (!state.options.animation.empty()) {
        return; // the nodes stand as the animation chosen poses them
    }
    // Only skins that moved nothing are warned about: if a joint stands away from its bind pose,
    // the file already holds a pose of its own.
    for (int skin : state.skinsAtBindPose) {
        std::string moving = AnimationsMoving(model, model.skins[skin].joints, nullptr);
        if (!moving.empty()) {
            const std::string& name = model.skins[skin].name;
            state.mesh.warnings.push_back(
                "the joints of skin " + std::to_string(skin) +
                (name.empty() ? "" : " " + Quoted(name)) +
                " stand at their rest pose, so the hand is packed unposed, but the file holds " +
                moving +
                ", which moves them: to pack the pose Blender shows, export with "
                "Animation > Use Current Frame ticked (tvh plays no animation)");
        }
    }
    if (state.morphedPrimitives > 0) {
        state.mesh.notes.push_back("shape keys (morph targets) applied at their weights in the file, "
                                   "in " + Counted(state.morphedPrimitives, "primitive", "primitives"));
    }
    // Gathers each node once, so that a node moved by several animations gets one warning that
    // names them together.
    std::vector<int> morphed;
    for (const tinygltf::Animation& animation : model.animations) {
        for (const tinygltf::AnimationChannel& channel : animation.channels) {
            if (channel.target_path == "weights" &&
                std::find(morphed.begin(), morphed.end(), channel.target_node) == morphed.end()) {
                morphed.push_back(channel.target_node);
            }
        }
    }
    for (int node : morphed) {
        std::string values = ShapeKeyValues(model, node);
        state.mesh.warnings.push_back(
            AnimationsMoving(model, {node}, "weights") +
            " changes the shape keys' values; tvh packs the values stored in the file" +
            (values.empty() ? "" : " (" + values + ")") +
            ", which Blender writes from the first frame unless Animation > Use Current Frame is "
            "ticked: export with it to pack the values Blender shows (tvh plays no animation)");
    }
}

} // namespace

// `mesh` is left alone until the library has loaded the file, and is then emptied and filled step
// by step. After a false return it may hold part of a result, so use it only on true.
bool ImportGltfBytes(const std::vector<uint8_t>& bytes, const std::string& name,
                     const std::string& folder, const ImportOptions& options, ImportedMesh& mesh,
                     std::string& error) {
    // The library takes the size as unsigned, so a larger one would be cut short by the casts
    // below.
    if (bytes.size() > UINT_MAX) {
        error = name + ": is too large for a glTF file";
        return false;
    }
    // Told apart by the first four bytes and not by the file name's ending.
    bool binary = bytes.size() >= 4 && std::memcmp(bytes.data(), "glTF", 4) == 0;
    const uint8_t* json = bytes.data();
    size_t jsonSize = bytes.size();
    if (binary) {
        JsonChunk(bytes, json, jsonSize);
    }
    // The library's parser recurses once per level and would exhaust the stack.
    if (JsonNestingDepth(json, jsonSize) > kMaxJsonDepth) {
        error = name + ": not a valid glTF file: its JSON nests deeper than " +
                std::to_string(kMaxJsonDepth) + " levels";
        return false;
    }
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(KeepEncodedImage, nullptr);
    std::vector<std::string> companions;
    loader.SetFsCallbacks({CompanionExists, CompanionPath, ReadCompanion, RefuseWrite, &companions});
    tinygltf::Model model;
    std::string problem;
    std::string warning;
    bool loaded = binary ? loader.LoadBinaryFromMemory(&model, &problem, &warning, bytes.data(),
                                                       static_cast<unsigned>(bytes.size()), folder)
                         : loader.LoadASCIIFromString(&model, &problem, &warning,
                                                      reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<unsigned>(bytes.size()), folder);
    if (!loaded) {
        problem = FirstLineOf(problem);
        error = name + ": not a valid glTF file" + (problem.empty() ? "" : ": " + problem);
        return false;
    }
    mesh = ImportedMesh{};
    mesh.companions = std::move(companions);
    AddLibraryWarnings(warning, mesh);
    // Comes before any accessor is read, so a file that depends on an unsupported extension fails
    // with that reason and not with a later, less clear one.
    if (!CheckRequiredExtensions(model, problem)) {
        error = name + ": " + problem;
        return false;
    }
    if (!options.animation.empty()) {
        // Changes the model's nodes in place, so it must run before the scene walk, which reads
        // their placements and weights and works out `world` from them.
        if (!PoseAtTime(model, options.animation, options.animationSeconds, problem)) {
            error = name + ": " + problem;
            return false;
        }
        char at[32];
        std::snprintf(at, sizeof at, "%g", options.animationSeconds);
        mesh.notes.push_back("--animation " + Capped(options.animation) +
                             ": posed as it stands at " + at + " s");
    }
    ImportState state(model, options, mesh);
    if (!options.material.empty()) {
        state.keptMaterials = MaterialsNamed(model, options.material);
        // Has to be an error: going on would keep no primitive and give an empty mesh. The message
        // lists up to 20 of the materials there are.
        if (state.keptMaterials.empty()) {
            std::string known;
            for (size_t i = 0; i < model.materials.size() && i < 20; ++i) {
                known += (i == 0 ? "" : ", ") + MaterialLabel(model, static_cast<int>(i));
            }
            error = name + ": has no material \"" + Capped(options.material) + "\"" +
                    (known.empty() ? " (it has no materials)" : " (it has " + known + ")");
            return false;
        }
    }
    if (!ImportScene(state)) {
        error = name + ": " + state.problem;
        return false;
    }
    // Must come before the texture check: primitives past the limit were only counted, so the
    // corners and the used materials are incomplete by then.
    if (state.cornerCount > kMaxHandIndices) {
        error = name + ": " + TooManyTriangles(state.cornerCount, kMaxHandIndices);
        return false;
    }
    if (!CheckOneTexture(model, name, state.usedMaterials, state.objectsOfMaterial, options, mesh,
                         problem)) {
        error = name + ": " + problem;
        return false;
    }
    if (!options.material.empty()) {
        mesh.materialNote = "--material " + Capped(options.material) + ": kept " +
                            std::to_string(state.keptPrimitives) + " of " +
                            Counted(state.primitives, "primitive", "primitives");
    }
    NoteDeformations(state);
    // Nothing was kept, so there is no first material to take. The import still succeeds, with the
    // reason left in textureProblem.
    if (state.usedMaterials.empty()) {
        mesh.textureProblem = "has no base-colour texture";
    } else {
        TakeTexture(model, state.usedMaterials.front(), name, mesh);
    }
    return true;
}

// The path serves twice: as the name in messages, and for the folder in which the buffers and
// images beside the file are looked up.
bool ImportGltf(const std::string& path, const ImportOptions& options, ImportedMesh& mesh,
                std::string& error) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes, error)) {
        return false;
    }
    return ImportGltfBytes(bytes, path, FolderOf(path), options, mesh, error);
}
