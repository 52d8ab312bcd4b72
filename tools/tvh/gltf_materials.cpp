/*
 * Works out which base-colour texture a glTF material uses and turns that into texture
 * coordinates, messages and encoded image bytes. The lookups share one convention: an image number
 * of 0 or more exists in model.images, -1 means that no texture is named, and -2 that one is named
 * but leads to no image. CheckOneTexture compares these numbers over the materials in use, and
 * TakeTexture fills the mesh's texture fields for one material. TakeTexture has no result of its
 * own, so its caller must look at textureProblem.
 */
#include "gltf_materials.h"

#include "gltf_accessors.h"
#include "messages.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>

namespace {

// Here index is the size of the array and value the number looked up in it: of 3 entries, 0 to 2
// exist. The sign is tested before the cast, which would turn -1 into a huge size.
bool Exists(size_t index, int value) {
    return value >= 0 && static_cast<size_t>(value) < index;
}

// Null means either that the material does not exist or that it names no texture. The pointer
// leads into the model, so it holds only while the model's materials are unchanged.
const tinygltf::TextureInfo* BaseColour(const tinygltf::Model& model, int material) {
    if (!Exists(model.materials.size(), material)) {
        return nullptr;
    }
    const tinygltf::TextureInfo& info =
        model.materials[material].pbrMetallicRoughness.baseColorTexture;
    return info.index >= 0 ? &info : nullptr;
}

// Takes the codes of BaseColourImage, so an image of 0 or more must be a valid index. An image
// counts as embedded when it lies in a buffer view, has no uri or has a data: uri, whose text is
// the content itself and not a name.
std::string ImageLabel(const tinygltf::Model& model, int image, const std::string& fileName) {
    if (image == -1) {
        return "no texture";
    }
    if (image < 0) {
        return "a missing texture";
    }
    const tinygltf::Image& source = model.images[image];
    if (source.bufferView >= 0 || source.uri.empty() || source.uri.rfind("data:", 0) == 0) {
        return "embedded image " + std::to_string(image) + " of " + fileName;
    }
    return "\"" + Capped(source.uri) + "\"";
}

// A transform entry of the wrong type falls back by itself: the offset ["a", 0.5] becomes 0 and
// 0.5.
double Number(const tinygltf::Value& value, double otherwise) {
    return value.IsNumber() ? value.GetNumberAsDouble() : otherwise;
}

} // namespace

int BaseColourImage(const tinygltf::Model& model, int material) {
    const tinygltf::TextureInfo* info = BaseColour(model, material);
    if (info == nullptr) {
        return -1;
    }
    if (!Exists(model.textures.size(), info->index)) {
        return -2;
    }
    // tinygltf leaves source at -1 when the texture names no image, for instance when only an
    // extension does, and that ends as -2 too.
    int source = model.textures[info->index].source;
    return Exists(model.images.size(), source) ? source : -2;
}

std::string MaterialLabel(const tinygltf::Model& model, int material) {
    if (!Exists(model.materials.size(), material)) {
        return "no material";
    }
    const std::string& name = model.materials[material].name;
    return "material " + std::to_string(material) +
           (name.empty() ? "" : " \"" + Capped(name) + "\"");
}

std::vector<int> MaterialsNamed(const tinygltf::Model& model, const std::string& name) {
    std::vector<int> found;
    for (size_t i = 0; i < model.materials.size(); ++i) {
        // A number matches as well as a name, so "1" finds material 1 and also a material named
        // "1". Names need not be unique in glTF, hence a list.
        if (model.materials[i].name == name || std::to_string(i) == name) {
            found.push_back(static_cast<int>(i));
        }
    }
    return found;
}

int BaseColourTexCoord(const tinygltf::Model& model, int material) {
    const tinygltf::TextureInfo* info = BaseColour(model, material);
    if (info == nullptr) {
        return 0;
    }
    // The extension's texCoord, when it is an integer, overrides the texture's own set.
    auto transform = info->extensions.find("KHR_texture_transform");
    if (transform != info->extensions.end() && transform->second.Has("texCoord") &&
        transform->second.Get("texCoord").IsInt()) {
        return transform->second.Get("texCoord").GetNumberAsInt();
    }
    return info->texCoord;
}

void ApplyTextureTransform(const tinygltf::Model& model, int material, std::vector<float>& uvs) {
    const tinygltf::TextureInfo* info = BaseColour(model, material);
    if (info == nullptr) {
        return;
    }
    auto found = info->extensions.find("KHR_texture_transform");
    if (found == info->extensions.end() || !found->second.IsObject()) {
        return;
    }
    const tinygltf::Value& transform = found->second;
    double offset[2] = {0.0, 0.0};
    double scale[2] = {1.0, 1.0};
    for (int k = 0; k < 2; ++k) {
        const tinygltf::Value& o = transform.Get("offset");
        const tinygltf::Value& s = transform.Get("scale");
        offset[k] = o.IsArray() && o.ArrayLen() == 2 ? Number(o.Get(k), 0.0) : 0.0;
        scale[k] = s.IsArray() && s.ArrayLen() == 2 ? Number(s.Get(k), 1.0) : 1.0;
    }
    double rotation = Number(transform.Get("rotation"), 0.0);
    double c = std::cos(rotation);
    double s = std::sin(rotation);
    // Scaling comes before the rotation and the offset after it. With scale 2, a quarter turn (c =
    // 0, s = 1) and offset (0, 1), the pair (0.5, 0) becomes (1, 0), then (0, -1), then (0, 0).
    // The bound i + 1 leaves an odd last value untouched.
    for (size_t i = 0; i + 1 < uvs.size(); i += 2) {
        double u = uvs[i] * scale[0];
        double v = uvs[i + 1] * scale[1];
        uvs[i] = static_cast<float>(offset[0] + c * u + s * v);
        uvs[i + 1] = static_cast<float>(offset[1] - s * u + c * v);
    }
}

bool CheckOneTexture(const tinygltf::Model& model, const std::string& fileName,
                     const std::vector<int>& materials,
                     const std::vector<std::vector<std::string>>& objects,
                     const ImportOptions& options, ImportedMesh& mesh, std::string& problem) {
    std::vector<int> images;
    for (int material : materials) {
        images.push_back(BaseColourImage(model, material));
    }
    // The codes -1 and -2 compare like image numbers, so a material without a texture differs from
    // one that has it, while two missing images count as equal. An empty list passes, since
    // images[0] is then never read.
    if (std::all_of(images.begin(), images.end(), [&](int image) { return image == images[0]; })) {
        return true;
    }
    std::string list;
    for (size_t i = 0; i < materials.size(); ++i) {
        list += (i == 0 ? "" : ", ") + MaterialLabel(model, materials[i]) + " with " +
                ImageLabel(model, images[i], fileName);
        std::string users;
        for (size_t k = 0; k < objects[i].size() && k < 5; ++k) {
            users += (k == 0 ? "" : ", ") + objects[i][k];
        }
        list += users.empty() ? "" : " (" + users + (objects[i].size() > 5 ? ", ..." : "") + ")";
    }
    if (options.textureGiven) {
        mesh.warnings.push_back("its primitives have different base-colour textures (" + list +
                                "); --texture replaces them all");
        return true;
    }
    problem = "its primitives have different base-colour textures: " + list +
              "; choose one with --material NAME, or in Blender export without the other "
              "objects (hidden ones are exported too unless Include > Visible Objects, or "
              "Selected Objects, is ticked)";
    return false;
}

void TakeTexture(const tinygltf::Model& model, int material, const std::string& fileName,
                 ImportedMesh& mesh) {
    int image = BaseColourImage(model, material);
    if (image == -1) {
        mesh.textureProblem = "has no base-colour texture";
        if (model.images.empty()) {
            // What Blender writes with its exporter's Images set to None.
            mesh.textureProblem += " and no image at all (Blender's glTF exporter: Data > "
                                   "Material > Images must be Automatic or JPEG, not None)";
        }
        return;
    }
    if (image == -2) {
        // The code -2 arises only when the material names a texture, so BaseColour is not null
        // here.
        int texture = BaseColour(model, material)->index;
        mesh.textureName = "base-colour texture " + std::to_string(texture);
        mesh.textureProblem = Exists(model.textures.size(), texture)
                                  ? "its base-colour texture has no PNG or JPEG image"
                                  : "its base-colour texture " + std::to_string(texture) +
                                        " does not exist";
        return;
    }
    const tinygltf::Image& source = model.images[image];
    mesh.textureName = ImageLabel(model, image, fileName);
    if (source.bufferView >= 0) {
        mesh.textureEmbedded = true;
        const uint8_t* data = nullptr;
        size_t size = 0;
        std::string problem;
        if (!BufferViewBytes(model, source.bufferView, data, size, problem)) {
            mesh.textureProblem = mesh.textureName + ": " + problem;
            return;
        }
        mesh.textureBytes.assign(data, data + size);
        return;
    }
    bool external = !source.uri.empty() && source.uri.rfind("data:", 0) != 0;
    mesh.textureEmbedded = !external;
    if (external) {
        mesh.textureName = Capped(source.uri);
    }
    if (source.image.empty()) {
        mesh.textureProblem = "cannot read its base-colour image \"" + mesh.textureName + "\"";
        if (!external) {
            mesh.textureProblem = "cannot read " + mesh.textureName;
        }
        return;
    }
    // Copied as it stands: textureBytes is encoded only if the loader left the file's own bytes in
    // image rather than decoded pixels.
    mesh.textureBytes = source.image;
}
