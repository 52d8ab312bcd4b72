#pragma once
#include "hands/hand_mesh.h"
#include "tool_run.h"

#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <string>
#include <vector>

// A mesh as a modelling program stores it: vertices may repeat (they differ in
// what the hand file does not keep, such as normals).
struct FixtureMesh {
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<float, 2>> uvs;
    std::vector<uint32_t> indices;
};

// Seven vertices, four triangles: vertex 4 repeats vertex 0, vertex 5 has the
// position of vertex 2 with another texture coordinate.
FixtureMesh SmallHandMesh();
// What a hand file keeps of it: one vertex per distinct position and texture
// coordinate, in order of first use, and the indices into those.
std::vector<VertexPT> SmallHandVertices();
std::vector<uint32_t> SmallHandIndices();

struct GltfOptions {
    int indexComponentType = 5125; // 5121, 5123 or 5125; 0: not indexed
    int mode = 4;
    std::string imageUri = "texture.png"; // "" and no imageBytes: no material
    std::vector<uint8_t> imageBytes;      // in the .glb's buffer, or in a data URI
    bool binary = false;
    nlohmann::json node = nlohmann::json::object(); // more properties of the one node
};

using GltfEdit = std::function<void(nlohmann::json& gltf, std::vector<uint8_t>& buffer)>;

// Writes NAME.gltf and NAME.bin (or NAME.glb) into the folder; returns the path
// of the glTF. `edit` may change the JSON and the buffer before they are written.
std::string WriteGltfFixture(const ScratchFolder& folder, const std::string& name,
                             const FixtureMesh& mesh, const GltfOptions& options = {},
                             const GltfEdit& edit = nullptr);

// Writes NAME.obj (one face per triangle) and, when texture is not empty,
// NAME.mtl whose map_Kd is it; returns the path of the OBJ. Its v counts from
// the texture's last row (1 - v of the mesh's), as in every OBJ.
std::string WriteObjFixture(const ScratchFolder& folder, const std::string& name,
                            const FixtureMesh& mesh, const std::string& texture);
