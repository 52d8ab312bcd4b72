#include "obj_import.h"

#include "file_io.h"
#include "hands/hand_cache.h"
#include "messages.h"

#include <tiny_obj_loader.h>

#include <sstream>

namespace {

bool ReadCorner(const tinyobj::attrib_t& attrib, const tinyobj::index_t& index, size_t face,
                Corner& corner, std::string& problem) {
    size_t positions = attrib.vertices.size() / 3;
    size_t texCoords = attrib.texcoords.size() / 2;
    std::string where = "face " + std::to_string(face + 1);
    if (index.vertex_index < 0 || static_cast<size_t>(index.vertex_index) >= positions) {
        problem = where + " names the vertex " + std::to_string(index.vertex_index + 1) + " of " +
                  std::to_string(positions);
        return false;
    }
    if (index.texcoord_index < 0) {
        problem = where + " has no texture coordinates";
        return false;
    }
    if (static_cast<size_t>(index.texcoord_index) >= texCoords) {
        problem = where + " names the texture coordinate " +
                  std::to_string(index.texcoord_index + 1) + " of " + std::to_string(texCoords);
        return false;
    }
    for (int k = 0; k < 3; ++k) {
        corner.position[k] = attrib.vertices[index.vertex_index * 3 + k];
    }
    for (int k = 0; k < 2; ++k) {
        corner.uv[k] = attrib.texcoords[index.texcoord_index * 2 + k];
    }
    return true;
}

} // namespace

bool ImportObj(const std::string& path, ImportedMesh& mesh, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes, error)) {
        return false;
    }
    std::istringstream text(std::string(bytes.begin(), bytes.end()));
    std::string folder = FolderOf(path);
    tinyobj::MaterialFileReader materialReader(folder.empty() ? std::string() : folder + "/");
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warning;
    std::string problem;
    // Polygons are split here, after their indices are checked.
    if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warning, &problem, &text, &materialReader,
                          false, false)) {
        problem = FirstLineOf(problem);
        error = path + ": not a valid OBJ file" + (problem.empty() ? "" : ": " + problem);
        return false;
    }
    mesh = ImportedMesh{};
    mesh.uvOriginTop = false;
    int material = -1;
    size_t face = 0;
    uint64_t cornerCount = 0; // also counts what the limit kept out
    for (const tinyobj::shape_t& shape : shapes) {
        size_t first = 0;
        for (size_t f = 0; f < shape.mesh.num_face_vertices.size(); ++f, ++face) {
            size_t count = shape.mesh.num_face_vertices[f];
            if (face == 0 && f < shape.mesh.material_ids.size()) {
                material = shape.mesh.material_ids[f];
            }
            std::vector<Corner> polygon(count);
            for (size_t k = 0; k < count; ++k) {
                if (!ReadCorner(attrib, shape.mesh.indices[first + k], face, polygon[k], problem)) {
                    error = path + ": " + problem;
                    return false;
                }
            }
            cornerCount += count >= 3 ? 3 * (count - 2) : 0;
            for (size_t k = 1; k + 1 < count && cornerCount <= kMaxHandIndices; ++k) {
                mesh.corners.insert(mesh.corners.end(), {polygon[0], polygon[k], polygon[k + 1]});
            }
            first += count;
        }
    }
    if (cornerCount > kMaxHandIndices) {
        error = path + ": " + OverLimit("index count", cornerCount, kMaxHandIndices);
        return false;
    }
    if (material >= 0 && static_cast<size_t>(material) < materials.size() &&
        !materials[material].diffuse_texname.empty()) {
        mesh.texturePath = JoinPath(folder, materials[material].diffuse_texname);
        mesh.textureName = mesh.texturePath;
    } else {
        mesh.textureProblem = "has no texture of its own (no map_Kd in its material)";
    }
    return true;
}
