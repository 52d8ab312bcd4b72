// Writes the importer fuzzer's seeds: what tvh itself writes for the sample
// hand and for a small hand (glTF with its buffer embedded, .glb, OBJ with its
// material library, PNG and JPEG), and Blender's own .glb exports of
// tests/tools/blender (skins, shape keys, animations, parents), each behind its
// importer's selector byte.
#include "gltf_export.h"
#include "hand_geometry.h"
#include "obj_export.h"
#include "sample_hand.h"
#include "texture_io.h"

#include <stb_image_write.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The selector goes out as one raw byte ahead of the payload, so the payload starts at offset 1.
void Write(const std::string& path, uint8_t selector, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file != nullptr) {
        std::fputc(selector, file);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
}

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// stb_image_write may hand over the JPEG in several chunks. Each chunk is appended to the vector
// passed as context, so the vector must start empty and outlive the whole encode.
void AppendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// Two triangles share the diagonal from (0, 0) to (0.1, 0.1), whose corners are repeated with the
// same position and uv. The last corner is lifted to z 0.02, so the two triangles do not lie in
// one plane.
HandMesh SmallHand() {
    HandMesh mesh;
    std::vector<Corner> corners = {{{0, 0, 0}, {0, 0}},   {{0.1f, 0, 0}, {1, 0}},
                                   {{0.1f, 0.1f, 0}, {1, 1}}, {{0, 0, 0}, {0, 0}},
                                   {{0.1f, 0.1f, 0}, {1, 1}}, {{0, 0.1f, 0.02f}, {0, 1}}};
    std::string problem;
    BuildHandGeometry(corners, GeometryOptions{}, mesh, problem);
    mesh.width = 4;
    mesh.height = 2;
    mesh.pixels.assign(4 * 2 * 4, 0);
    for (size_t i = 0; i < mesh.pixels.size(); ++i) {
        // The cast keeps the low eight bits, so the values run 0, 37, 74 and so on and wrap at i =
        // 7, where 259 becomes 3. Alpha bytes vary too: the first is 111.
        mesh.pixels[i] = static_cast<uint8_t>(i * 37);
    }
    return mesh;
}

// Selector 2 marks an image, 0 a glTF and 1 an OBJ. The PNG is encoded first because it is both a
// seed of its own and the texture given to both glTF forms.
void WriteAll(const std::string& directory, const std::string& name, const HandMesh& mesh) {
    std::vector<uint8_t> png;
    std::string problem;
    EncodePng(mesh, png, problem);
    Write(directory + "/" + name + "-png", 2, png);
    std::vector<uint8_t> jpeg;
    // The pixels are passed as four channels, but JPEG stores no alpha, so only the colour reaches
    // this seed.
    stbi_write_jpg_to_func(AppendBytes, &jpeg, static_cast<int>(mesh.width),
                           static_cast<int>(mesh.height), 4, mesh.pixels.data(), 90);
    Write(directory + "/" + name + "-jpeg", 2, jpeg);
    for (bool binary : {false, true}) {
        std::vector<uint8_t> gltf;
        EncodeGltf(mesh, png, binary, name + ".png", gltf, problem);
        Write(directory + "/" + name + (binary ? "-glb" : "-gltf"), 0, gltf);
    }
    std::vector<uint8_t> obj = Bytes(EncodeObj(mesh, name + ".mtl"));
    // The zero byte ends the OBJ text, and the material library follows it in the same seed.
    obj.push_back(0);
    std::string mtl = EncodeObjMaterial(name + ".png");
    obj.insert(obj.end(), mtl.begin(), mtl.end());
    Write(directory + "/" + name + "-obj", 1, obj);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_importer_seeds DIRECTORY\n");
        return 2;
    }
    // The directory must already exist, since fopen creates none.
    std::string directory = argv[1];
    WriteAll(directory, "small", SmallHand());
    HandMesh sample;
    std::vector<Corner> corners;
    BuildSampleHandCorners(corners);
    std::string problem;
    BuildHandGeometry(corners, GeometryOptions{}, sample, problem);
    PaintSampleTexture(sample);
    WriteAll(directory, "sample", sample);
    // A quad and a concave pentagon, and a material with texture options.
    Write(directory + "/polygons-obj", 1,
          Bytes("mtllib \"my hand.mtl\"\nusemtl skin\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0.5 0.2 0\n"
                "v 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nf 1/1 2/2 3/3 5/4\n"
                "f 1/1 2/2 3/3 4/4 5/4\nusemtl nails\nf 1/1 2/2 3/3\n"
                "\0newmtl skin\nmap_Kd -s 2 2 1 -o 0.5 0 0 .\\skin.png\n"
                "newmtl nails\nmap_Kd nails.png\n"));
    // Subdirectories are not entered. The listing order is unspecified, but the seed names come
    // from the file stems, so it does not matter.
    for (const auto& entry : std::filesystem::directory_iterator(TVH_BLENDER_FIXTURES)) {
        if (entry.path().extension() == ".glb") {
            std::ifstream file(entry.path(), std::ios::binary);
            // The extra parentheses keep this from being parsed as a function declaration.
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                       std::istreambuf_iterator<char>());
            Write(directory + "/blender-" + entry.path().stem().string(), 0, bytes);
            // 0x21: glTF (33 % 3 == 0), posed by its first animation.
            Write(directory + "/blender-animated-" + entry.path().stem().string(), 0x21, bytes);
        }
    }
    return 0;
}
