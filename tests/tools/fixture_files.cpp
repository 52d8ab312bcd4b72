/*
 * Builds small model files on disk for the importer tests: glTF as text with a separate buffer,
 * GLB as one container, and OBJ with an optional material library. The glTF writer first packs
 * positions, texture coordinates and indices into one buffer, then describes those ranges in JSON,
 * and lets the caller's edit alter both just before writing. That order lets a test break one
 * detail of an otherwise complete model. The hand-written vertex and index lists give the result
 * expected for the sample mesh.
 */
#include "fixture_files.h"

#include "cache_files.h"

#include <cstdio>
#include <cstring>

using nlohmann::json;

FixtureMesh SmallHandMesh() {
    return {{{0.01f, 0.02f, 0.03f},
             {0.11f, 0.02f, 0.03f},
             {0.11f, 0.12f, 0.03f},
             {0.01f, 0.12f, 0.03f},
             {0.01f, 0.02f, 0.03f},
             {0.11f, 0.12f, 0.03f},
             {0.06f, 0.07f, 0.08f}},
            {{0.1f, 0.2f},
             {0.9f, 0.2f},
             {0.9f, 0.8f},
             {0.1f, 0.8f},
             {0.1f, 0.2f},
             {0.5f, 0.5f},
             {0.3f, 0.7f}},
            {0, 1, 2, 0, 2, 3, 4, 5, 6, 3, 6, 1}};
}

std::vector<VertexPT> SmallHandVertices() {
    FixtureMesh mesh = SmallHandMesh();
    std::vector<VertexPT> vertices;
    // Index 4 is left out because it repeats vertex 0; 5 stays, since its texture coordinate
    // differs from that of vertex 2.
    for (int i : {0, 1, 2, 3, 5, 6}) {
        VertexPT vertex;
        std::memcpy(vertex.position, mesh.positions[i].data(), sizeof vertex.position);
        std::memcpy(vertex.uv, mesh.uvs[i].data(), sizeof vertex.uv);
        vertices.push_back(vertex);
    }
    return vertices;
}

std::vector<uint32_t> SmallHandIndices() {
    // The mesh's indices renumbered after the merge: 4 becomes 0, 5 becomes 4 and 6 becomes 5, so
    // the third triangle 4, 5, 6 turns into 0, 4, 5.
    return {0, 1, 2, 0, 2, 3, 0, 4, 5, 3, 5, 1};
}

namespace {

template <typename T> void AppendValue(std::vector<uint8_t>& buffer, T value) {
    uint8_t bytes[sizeof(T)];
    // Copies the host's byte order. glTF data is little-endian, so the fixtures need a
    // little-endian host.
    std::memcpy(bytes, &value, sizeof(T));
    buffer.insert(buffer.end(), bytes, bytes + sizeof(T));
}

void PadToFour(std::vector<uint8_t>& buffer) {
    while (buffer.size() % 4 != 0) {
        buffer.push_back(0);
    }
}

json View(size_t offset, size_t length) {
    return {{"buffer", 0}, {"byteOffset", offset}, {"byteLength", length}};
}

std::vector<uint8_t> GlbBytes(const json& gltf, const std::vector<uint8_t>& buffer) {
    std::string text = gltf.dump();
    // GLB chunks must end on a four-byte boundary. JSON is padded with spaces, which a parser
    // skips; the binary chunk takes zeros.
    while (text.size() % 4 != 0) {
        text += ' ';
    }
    std::vector<uint8_t> bin = buffer;
    PadToFour(bin);
    std::vector<uint8_t> glb;
    glb.insert(glb.end(), {'g', 'l', 'T', 'F'});
    AppendValue<uint32_t>(glb, 2);
    // The total counts the 12-byte file header, both 8-byte chunk headers and the padded contents,
    // so it has to be computed after the padding.
    AppendValue<uint32_t>(glb, static_cast<uint32_t>(12 + 8 + text.size() + 8 + bin.size()));
    AppendValue<uint32_t>(glb, static_cast<uint32_t>(text.size()));
    glb.insert(glb.end(), {'J', 'S', 'O', 'N'});
    glb.insert(glb.end(), text.begin(), text.end());
    AppendValue<uint32_t>(glb, static_cast<uint32_t>(bin.size()));
    glb.insert(glb.end(), {'B', 'I', 'N', 0});
    glb.insert(glb.end(), bin.begin(), bin.end());
    return glb;
}

std::string Base64(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Three bytes form 24 bits, cut into four 6-bit digits; absent bytes count as zero and
        // their digits become '='. The single byte 0xFF gives the group 0xFF0000, digits 63 and
        // 48, and so "/w==".
        uint32_t group = uint32_t{bytes[i]} << 16;
        group |= i + 1 < bytes.size() ? uint32_t{bytes[i + 1]} << 8 : 0;
        group |= i + 2 < bytes.size() ? uint32_t{bytes[i + 2]} : 0;
        text += kDigits[(group >> 18) & 63];
        text += kDigits[(group >> 12) & 63];
        text += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
    }
    return text;
}

} // namespace

std::string WriteGltfFixture(const ScratchFolder& folder, const std::string& name,
                             const FixtureMesh& mesh, const GltfOptions& options,
                             const GltfEdit& edit) {
    std::vector<uint8_t> buffer;
    for (const auto& position : mesh.positions) {
        for (float value : position) {
            AppendValue(buffer, value);
        }
    }
    // The offsets are taken as the buffer grows. For the small hand, 7 positions fill 84 bytes and
    // 7 texture coordinates 56, so the indices start at 140.
    size_t uvOffset = buffer.size();
    for (const auto& uv : mesh.uvs) {
        for (float value : uv) {
            AppendValue(buffer, value);
        }
    }
    size_t indexOffset = buffer.size();
    for (uint32_t index : mesh.indices) {
        // The narrow types keep only the low bits of an index: 5121 can hold up to 255, 5123 up to
        // 65535. With type 0 the indices are still stored as 32-bit values, but no view or
        // accessor refers to them.
        if (options.indexComponentType == 5121) {
            AppendValue(buffer, static_cast<uint8_t>(index));
        } else if (options.indexComponentType == 5123) {
            AppendValue(buffer, static_cast<uint16_t>(index));
        } else {
            AppendValue(buffer, index);
        }
    }
    // Measured before the padding, so that the index view covers the indices and not the filler.
    size_t indexLength = buffer.size() - indexOffset;
    PadToFour(buffer);

    json gltf = {{"asset", {{"version", "2.0"}}}, {"scene", 0}, {"scenes", {{{"nodes", {0}}}}}};
    json node = {{"mesh", 0}};
    // Properties from the options win over the defaults, so a test can replace even the mesh
    // reference.
    node.update(options.node);
    gltf["nodes"] = {node};
    json primitive = {{"attributes", {{"POSITION", 0}, {"TEXCOORD_0", 1}}}, {"mode", options.mode}};
    gltf["bufferViews"] = {View(0, uvOffset), View(uvOffset, indexOffset - uvOffset)};
    gltf["accessors"] = {
        {{"bufferView", 0},
         {"componentType", 5126},
         {"count", mesh.positions.size()},
         {"type", "VEC3"}},
        {{"bufferView", 1}, {"componentType", 5126}, {"count", mesh.uvs.size()}, {"type", "VEC2"}}};
    if (options.indexComponentType != 0) {
        gltf["bufferViews"].push_back(View(indexOffset, indexLength));
        gltf["accessors"].push_back({{"bufferView", 2},
                                     {"componentType", options.indexComponentType},
                                     {"count", mesh.indices.size()},
                                     {"type", "SCALAR"}});
        primitive["indices"] = 2;
    }
    // Image bytes take precedence over imageUri, which is not empty by default: they go into the
    // GLB's buffer, or into a data URI for a text glTF.
    bool textured = !options.imageUri.empty() || !options.imageBytes.empty();
    if (textured) {
        primitive["material"] = 0;
        gltf["materials"] = {{{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", 0}}}}}}};
        gltf["textures"] = {{{"source", 0}}};
        if (options.binary && !options.imageBytes.empty()) {
            size_t imageOffset = buffer.size();
            buffer.insert(buffer.end(), options.imageBytes.begin(), options.imageBytes.end());
            gltf["bufferViews"].push_back(View(imageOffset, options.imageBytes.size()));
            // The image's view is the one just added: number 3 when there is an index view,
            // otherwise 2.
            gltf["images"] = {
                {{"bufferView", gltf["bufferViews"].size() - 1}, {"mimeType", "image/png"}}};
        } else if (!options.imageBytes.empty()) {
            gltf["images"] = {{{"uri", "data:image/png;base64," + Base64(options.imageBytes)}}};
        } else {
            gltf["images"] = {{{"uri", options.imageUri}}};
        }
    }
    // The primitive is copied into the mesh here, so its indices and material must be set before
    // this point.
    gltf["meshes"] = {{{"primitives", {primitive}}}};
    std::string binName = name + ".bin";
    gltf["buffers"] = {{{"byteLength", buffer.size()}}};
    if (!options.binary) {
        gltf["buffers"][0]["uri"] = binName;
    }
    // The stated byteLength is already fixed. An edit that resizes the buffer must update it too,
    // unless the mismatch is what the test wants.
    if (edit) {
        edit(gltf, buffer);
    }
    if (options.binary) {
        std::string path = folder / (name + ".glb");
        WriteBytes(path, GlbBytes(gltf, buffer));
        return path;
    }
    WriteBytes(folder / binName, buffer);
    std::string path = folder / (name + ".gltf");
    WriteText(path, gltf.dump(2));
    return path;
}

std::string WriteObjFixture(const ScratchFolder& folder, const std::string& name,
                            const FixtureMesh& mesh, const std::string& texture) {
    std::string text;
    char line[160];
    if (!texture.empty()) {
        text += "mtllib " + name + ".mtl\nusemtl skin\n";
        // The texture text goes into the map_Kd line as given, so a caller can put options in
        // front of the file name.
        WriteText(folder / (name + ".mtl"), "newmtl skin\nKd 1 1 1\nmap_Kd " + texture + "\n");
    }
    for (const auto& p : mesh.positions) {
        // Nine significant digits are enough to read back the same float.
        std::snprintf(line, sizeof line, "v %.9g %.9g %.9g\n", p[0], p[1], p[2]);
        text += line;
    }
    // OBJ counts v from the texture's last row, as exporters write it.
    for (const auto& uv : mesh.uvs) {
        // The subtraction is done in double and printed with 17 digits, so flipping v adds no
        // float rounding.
        std::snprintf(line, sizeof line, "vt %.9g %.17g\n", uv[0], 1.0 - uv[1]);
        text += line;
    }
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        // OBJ counts from 1, and positions and texture coordinates run in parallel, so one number
        // serves both: the first triangle of the small hand becomes "f 1/1 2/2 3/3".
        unsigned a = mesh.indices[t] + 1, b = mesh.indices[t + 1] + 1, c = mesh.indices[t + 2] + 1;
        std::snprintf(line, sizeof line, "f %u/%u %u/%u %u/%u\n", a, a, b, b, c, c);
        text += line;
    }
    std::string path = folder / (name + ".obj");
    WriteText(path, text);
    return path;
}
