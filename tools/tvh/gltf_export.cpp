/*
 * Builds a glTF model of the hand mesh in memory and lets tinygltf write it as text or binary.
 * EncodeGltf puts the vertices, the indices and, for binary, the PNG end to end into one buffer;
 * AddView and AddAccessor describe its ranges and return the index by which later objects refer to
 * them. The mesh must have at least one vertex, because the position bounds start from the first.
 */
#include "gltf_export.h"

#include <tiny_gltf.h>

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <sstream>

namespace {

// Percent-encodes each byte that is not a letter, digit or one of - _ . ~, so a space becomes %20
// and a UTF-8 é becomes %C3%A9. A slash is encoded too, so the name must be a bare file name. The
// unsigned char matters: a negative char is not valid for isalnum and would index kHex wrongly.
std::string EncodeUri(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri;
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

// `offset` counts from the start of buffer 0, the only one. A stride of 0 means tightly packed,
// and a target of 0 means none, as for the image.
int AddView(tinygltf::Model& model, size_t offset, size_t length, size_t stride, int target) {
    tinygltf::BufferView view;
    view.buffer = 0;
    view.byteOffset = offset;
    view.byteLength = length;
    view.byteStride = stride;
    view.target = target;
    model.bufferViews.push_back(view);
    return static_cast<int>(model.bufferViews.size() - 1);
}

// `offset` counts from the start of the view, not of the buffer.
int AddAccessor(tinygltf::Model& model, int view, size_t offset, int componentType, int type,
                size_t count) {
    tinygltf::Accessor accessor;
    accessor.bufferView = view;
    accessor.byteOffset = offset;
    accessor.componentType = componentType;
    accessor.type = type;
    accessor.count = count;
    model.accessors.push_back(accessor);
    return static_cast<int>(model.accessors.size() - 1);
}

// glTF requires minimum and maximum values on a POSITION accessor.
void SetPositionBounds(const HandMesh& mesh, tinygltf::Accessor& accessor) {
    accessor.minValues.assign(3, 0.0);
    accessor.maxValues.assign(3, 0.0);
    for (int k = 0; k < 3; ++k) {
        float low = mesh.vertices[0].position[k];
        float high = low;
        for (const VertexPT& vertex : mesh.vertices) {
            low = std::fmin(low, vertex.position[k]);
            high = std::fmax(high, vertex.position[k]);
        }
        accessor.minValues[k] = low;
        accessor.maxValues[k] = high;
    }
}

} // namespace

bool EncodeGltf(const HandMesh& mesh, const std::vector<uint8_t>& png, bool binary,
                const std::string& imageFile, std::vector<uint8_t>& bytes, std::string& problem) {
    tinygltf::Model model;
    model.asset.version = "2.0";
    model.asset.generator = "tvh";

    size_t vertexBytes = mesh.vertices.size() * sizeof(VertexPT);
    size_t indexBytes = mesh.indices.size() * sizeof(uint32_t);
    tinygltf::Buffer buffer;
    // The PNG goes last because its length can be any number of bytes; the floats and indices
    // before it keep their 4-byte alignment.
    buffer.data.resize(vertexBytes + indexBytes + (binary ? png.size() : 0));
    // The vertices are copied as they lie in memory, so the accessors below depend on VertexPT's
    // layout: three position floats at its start and two floats at `uv`.
    std::memcpy(buffer.data.data(), mesh.vertices.data(), vertexBytes);
    std::memcpy(buffer.data.data() + vertexBytes, mesh.indices.data(), indexBytes);
    if (binary) {
        std::memcpy(buffer.data.data() + vertexBytes + indexBytes, png.data(), png.size());
    }
    model.buffers.push_back(std::move(buffer));

    int vertexView = AddView(model, 0, vertexBytes, sizeof(VertexPT), TINYGLTF_TARGET_ARRAY_BUFFER);
    int indexView =
        AddView(model, vertexBytes, indexBytes, 0, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
    int positions = AddAccessor(model, vertexView, 0, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                TINYGLTF_TYPE_VEC3, mesh.vertices.size());
    // Goes by index, since a reference into `accessors` could dangle once the next accessor is
    // added.
    SetPositionBounds(mesh, model.accessors[positions]);
    int texCoords =
        AddAccessor(model, vertexView, offsetof(VertexPT, uv), TINYGLTF_COMPONENT_TYPE_FLOAT,
                    TINYGLTF_TYPE_VEC2, mesh.vertices.size());
    int indices = AddAccessor(model, indexView, 0, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT,
                              TINYGLTF_TYPE_SCALAR, mesh.indices.size());

    tinygltf::Image image;
    image.name = "hand";
    if (binary) {
        image.bufferView = AddView(model, vertexBytes + indexBytes, png.size(), 0, 0);
        image.mimeType = "image/png";
    } else {
        image.uri = EncodeUri(imageFile);
    }
    model.images.push_back(image);
    tinygltf::Sampler sampler;
    sampler.magFilter = TINYGLTF_TEXTURE_FILTER_LINEAR;
    sampler.minFilter = TINYGLTF_TEXTURE_FILTER_LINEAR;
    model.samplers.push_back(sampler);
    tinygltf::Texture texture;
    texture.source = 0;
    texture.sampler = 0;
    model.textures.push_back(texture);

    tinygltf::Material material;
    material.name = "hand";
    material.pbrMetallicRoughness.baseColorTexture.index = 0;
    // glTF's default metallic factor is 1, which would render the hand as metal, so 0 has to be
    // set explicitly.
    material.pbrMetallicRoughness.metallicFactor = 0.0;
    material.pbrMetallicRoughness.roughnessFactor = 1.0;
    material.doubleSided = true; // the DLL draws both faces
    model.materials.push_back(material);

    tinygltf::Primitive primitive;
    primitive.attributes["POSITION"] = positions;
    primitive.attributes["TEXCOORD_0"] = texCoords;
    primitive.indices = indices;
    primitive.material = 0;
    primitive.mode = TINYGLTF_MODE_TRIANGLES;
    tinygltf::Mesh gltfMesh;
    gltfMesh.name = "hand";
    gltfMesh.primitives.push_back(primitive);
    model.meshes.push_back(gltfMesh);

    tinygltf::Node node;
    node.name = "hand";
    node.mesh = 0;
    model.nodes.push_back(node);
    tinygltf::Scene scene;
    scene.nodes.push_back(0);
    model.scenes.push_back(scene);
    model.defaultScene = 0;

    std::ostringstream stream;
    tinygltf::TinyGLTF writer;
    // The last two arguments ask for indented text and for the binary container; exactly one of
    // them is true.
    if (!writer.WriteGltfSceneToStream(&model, stream, !binary, binary)) {
        problem = "cannot write the glTF data";
        return false;
    }
    std::string text = stream.str();
    bytes.assign(text.begin(), text.end());
    return true;
}
