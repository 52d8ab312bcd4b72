#pragma once
#include "imported_mesh.h"

#include <string>

// Reads every triangle of a glTF 2.0 file (.gltf or .glb) as its scene places it,
// with the base-colour texture of the first textured primitive.
bool ImportGltf(const std::string& path, ImportedMesh& mesh, std::string& error);
