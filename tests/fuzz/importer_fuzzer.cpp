// libFuzzer target: tvh's importers on arbitrary bytes. The first byte picks
// the importer (its value modulo 3): glTF (text or .glb), OBJ with its material
// library (the text after the first NUL byte), or the image decoders (as they
// stand and scaled down); its bits 0x40, 0x80 and 0x20 ask for --texture, for
// --material hand and for --animation 0 --at 0.3. They must never crash, hang,
// leak or read out of bounds, and what they accept must be whole triangles.
// What they accept is then examined as a hand file is (its side, its
// warnings), and every input is looked at as another model format would be.
#include "gltf_import.h"
#include "hand_findings.h"
#include "hand_geometry.h"
#include "model_format.h"
#include "obj_import.h"
#include "texture_io.h"

#include <cstdlib>
#include <cstring>

namespace {

// Companion files are never found: every byte comes from the input.
const char kNoFolder[] = "/nonexistent-tvh-fuzz-folder";

void CheckAccepted(const ImportedMesh& mesh) {
    if (mesh.corners.size() % 3 != 0) {
        std::abort();
    }
    HandMesh hand;
    std::string problem;
    if (!BuildHandGeometry(mesh.corners, GeometryOptions{}, hand, problem)) {
        return;
    }
    if (hand.indices.size() != mesh.corners.size() || hand.vertices.empty()) {
        std::abort();
    }
    HandSide side = SideFromGeometry(hand);
    if (side.sign != 0.0f && side.sign != 1.0f && side.sign != -1.0f) {
        std::abort();
    }
    HandWarnings(hand, "vesk_tl.tvh", HandAdvice{});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    std::vector<uint8_t> body(data + 1, data + size);
    OtherModelFormat(body, body.size());
    ImportedMesh mesh;
    std::string error;
    ImportOptions options;
    options.textureGiven = (data[0] & 0x40) != 0;
    options.material = (data[0] & 0x80) != 0 ? "hand" : "";
    if ((data[0] & 0x20) != 0) { // posed by the file's first animation, between keys
        options.animation = "0";
        options.animationSeconds = 0.3;
    }
    switch (data[0] % 3) {
    case 0:
        if (ImportGltfBytes(body, "fuzz.gltf", kNoFolder, options, mesh, error)) {
            CheckAccepted(mesh);
        }
        break;
    case 1: {
        std::string text(body.begin(), body.end());
        size_t split = text.find('\0');
        std::string obj = text.substr(0, split);
        std::string mtl = split == std::string::npos ? "" : text.substr(split + 1);
        MaterialLibrarySource library = [&mtl](const std::string&, std::string& found) {
            found = mtl;
            return true;
        };
        if (ImportObjText(obj, "fuzz.obj", kNoFolder, library, options, mesh, error)) {
            CheckAccepted(mesh);
        }
        break;
    }
    default: {
        HandMesh hand;
        std::string problem;
        for (uint32_t maxSide : {0u, 16u}) {
            if (DecodeTexture(body, maxSide, hand, problem) &&
                hand.pixels.size() != size_t{hand.width} * hand.height * 4) {
                std::abort();
            }
        }
        break;
    }
    }
    return 0;
}
