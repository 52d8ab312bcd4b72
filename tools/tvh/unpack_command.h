#pragma once
#include <string>

// `tvh unpack`: a hand cache file back to glTF (.gltf with a PNG beside it, or
// a self-contained .glb) or to OBJ with its material and PNG. An empty output
// means the input's name with ".gltf". Files beside it that it writes too (.mtl,
// .png) replace existing ones only when `force` is set. Returns the exit status;
// on failure prints one line and writes nothing.
int RunUnpack(const std::string& inputPath, const std::string& outputPath, bool force);
