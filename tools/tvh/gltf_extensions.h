#pragma once
#include <string>

namespace tinygltf {
class Model;
}

// Fails naming the first extension the file requires that tvh does not
// implement; for compressed geometry it names the exporter option that turns
// the compression off.
bool CheckRequiredExtensions(const tinygltf::Model& model, std::string& problem);
