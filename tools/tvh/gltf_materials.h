#pragma once
#include "imported_mesh.h"

#include <string>
#include <vector>

namespace tinygltf {
class Model;
}

// The image of a material's base-colour texture: its index, -1 when the material
// (or the primitive, material -1) has none, -2 when the texture or image is missing.
int BaseColourImage(const tinygltf::Model& model, int material);

// "material 1 \"Nails\"", or "no material" for -1.
std::string MaterialLabel(const tinygltf::Model& model, int material);

// The materials whose name is `name`; none when no material has it.
std::vector<int> MaterialsNamed(const tinygltf::Model& model, const std::string& name);

// The texture coordinate set of the material's base-colour texture (0 without one).
int BaseColourTexCoord(const tinygltf::Model& model, int material);

// Moves texture coordinates (u, v pairs) as the base-colour texture's
// KHR_texture_transform says: scale, then rotation, then offset.
void ApplyTextureTransform(const tinygltf::Model& model, int material, std::vector<float>& uvs);

// Fails naming every material, its image and the objects (nodes) that use it
// when the kept primitives' materials use more than one base-colour image (or
// some none); with --texture it only warns. `objects[i]` names the objects of
// `materials[i]`.
bool CheckOneTexture(const tinygltf::Model& model, const std::string& fileName,
                     const std::vector<int>& materials,
                     const std::vector<std::vector<std::string>>& objects,
                     const ImportOptions& options, ImportedMesh& mesh, std::string& problem);

// The material's base-colour image, still encoded, or why it cannot be had.
void TakeTexture(const tinygltf::Model& model, int material, const std::string& fileName,
                 ImportedMesh& mesh);
