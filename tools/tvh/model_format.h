#pragma once
#include <cstdint>
#include <string>
#include <vector>

// What a model file holds when it is none of the formats tvh reads, told from
// its first bytes and its size: "an FBX file (binary)", "a Blender file
// (.blend)", "an STL file", "a PLY file", "a COLLADA file (.dae)"; "" otherwise.
std::string OtherModelFormat(const std::vector<uint8_t>& start, uint64_t fileSize);

// The same for a file's extension, for a file whose content says nothing.
std::string OtherModelFormatNamed(const std::string& extension);

// How to get what tvh reads from Blender, for a file of that format.
std::string ExportAdvice(const std::string& format);
