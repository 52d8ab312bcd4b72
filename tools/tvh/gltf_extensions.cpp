/*
 * Decides from a model's list of required extensions whether it can be read.
 * CheckRequiredExtensions looks each name up among the implemented ones, then among the known
 * compressions, whose entry adds advice to the message, and otherwise reports it by name. The
 * first unsupported name ends the check, and an empty list passes.
 */
#include "gltf_extensions.h"

#include "messages.h"

#include <tiny_gltf.h>

namespace {

// What tvh does with them: texture transforms move the texture coordinates,
// quantized attributes are read as the extension defines them.
const char* const kImplemented[] = {"KHR_texture_transform", "KHR_mesh_quantization"};

// `extension` must match the name in the model exactly, case included. `advice` follows a
// semicolon at the end of the message, so it starts in lower case.
struct Compression {
    const char* extension;
    const char* advice;
};

const Compression kCompressions[] = {
    {"KHR_draco_mesh_compression",
     "export again without it (Blender: glTF export, Data > Compression off)"},
    {"EXT_meshopt_compression",
     "export again without it (gltfpack: leave out -c and -cc; Blender's own exporter never "
     "uses it)"},
    {"KHR_meshopt_compression", "export again without it (gltfpack: leave out -c and -cc)"},
};

} // namespace

bool CheckRequiredExtensions(const tinygltf::Model& model, std::string& problem) {
    for (const std::string& required : model.extensionsRequired) {
        bool known = false;
        for (const char* implemented : kImplemented) {
            known = known || required == implemented;
        }
        if (known) {
            continue;
        }
        for (const Compression& compression : kCompressions) {
            if (required == compression.extension) {
                problem = "its geometry is compressed with " + required +
                          ", which tvh does not read; " + compression.advice;
                return false;
            }
        }
        problem = "requires the extension " + Capped(required) +
                  ", which tvh does not implement";
        return false;
    }
    return true;
}
