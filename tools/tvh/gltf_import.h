#pragma once
#include "imported_mesh.h"

#include <cstdint>
#include <string>
#include <vector>

// Reads every triangle of a glTF 2.0 file (.gltf or .glb) as its scene places it,
// with the base-colour texture that all its kept primitives share.
bool ImportGltf(const std::string& path, const ImportOptions& options, ImportedMesh& mesh,
                std::string& error);

// The same on the file's bytes: `name` names the file in messages, `folder` is
// where its buffers and images lie.
bool ImportGltfBytes(const std::vector<uint8_t>& bytes, const std::string& name,
                     const std::string& folder, const ImportOptions& options, ImportedMesh& mesh,
                     std::string& error);

// How deep a node may sit under a scene root, and JSON text may nest.
inline constexpr size_t kMaxNodeDepth = 256;
inline constexpr size_t kMaxJsonDepth = 128;
