#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tinygltf {
class Model;
}

// The element count of an accessor (0 when there is no such accessor).
size_t AccessorCount(const tinygltf::Model& model, int accessor);

// Reads an accessor of `components` numbers per element (1 for SCALAR, 2, 3, 4 for
// VEC2 to VEC4, 16 for MAT4)
// as floats: FLOAT, or signed or unsigned bytes or shorts, normalised or not, as
// glTF's mesh quantization defines them. Every offset and count is checked
// against its buffer view and buffer first.
bool ReadAccessorFloats(const tinygltf::Model& model, int accessor, int components,
                        std::vector<float>& values, std::string& problem);

// Reads a SCALAR accessor of unsigned bytes, shorts or ints.
bool ReadAccessorIndices(const tinygltf::Model& model, int accessor, std::vector<uint32_t>& values,
                         std::string& problem);

// The bytes of a buffer view, checked against its buffer.
bool BufferViewBytes(const tinygltf::Model& model, int bufferView, const uint8_t*& data,
                     size_t& size, std::string& problem);
