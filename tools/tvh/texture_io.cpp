#include "texture_io.h"

#include "hands/hand_cache.h"
#include "messages.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

bool StartsWith(const std::vector<uint8_t>& bytes, const uint8_t* prefix, size_t size) {
    return bytes.size() >= size && std::memcmp(bytes.data(), prefix, size) == 0;
}

void AppendBytes(void* context, void* data, int size) {
    auto* png = static_cast<std::vector<uint8_t>*>(context);
    auto* first = static_cast<const uint8_t*>(data);
    png->insert(png->end(), first, first + size);
}

} // namespace

bool DecodeTexture(const std::vector<uint8_t>& encoded, HandMesh& mesh, std::string& problem) {
    static const uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    static const uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF};
    if (!StartsWith(encoded, kPng, sizeof kPng) && !StartsWith(encoded, kJpeg, sizeof kJpeg)) {
        problem = "not a PNG or JPEG image";
        return false;
    }
    if (encoded.size() > INT_MAX) {
        problem = "the image is too large";
        return false;
    }
    int size = static_cast<int>(encoded.size());
    int width = 0;
    int height = 0;
    int channels = 0;
    if (!stbi_info_from_memory(encoded.data(), size, &width, &height, &channels)) {
        problem = std::string("cannot decode the image: ") + stbi_failure_reason();
        return false;
    }
    // Checked before decoding, so that a huge image is refused without its memory.
    if (static_cast<uint64_t>(width) > kMaxHandTextureSide) {
        problem = OverLimit("texture width", static_cast<uint64_t>(width), kMaxHandTextureSide);
        return false;
    }
    if (static_cast<uint64_t>(height) > kMaxHandTextureSide) {
        problem = OverLimit("texture height", static_cast<uint64_t>(height), kMaxHandTextureSide);
        return false;
    }
    stbi_uc* texels = stbi_load_from_memory(encoded.data(), size, &width, &height, &channels, 4);
    if (texels == nullptr) {
        problem = std::string("cannot decode the image: ") + stbi_failure_reason();
        return false;
    }
    mesh.width = static_cast<uint32_t>(width);
    mesh.height = static_cast<uint32_t>(height);
    mesh.pixels.assign(texels, texels + size_t{mesh.width} * mesh.height * 4);
    stbi_image_free(texels);
    return true;
}

void FlipTextureRows(HandMesh& mesh) {
    size_t rowBytes = size_t{mesh.width} * 4;
    for (size_t top = 0, bottom = mesh.height; top + 1 < bottom; ++top, --bottom) {
        std::swap_ranges(mesh.pixels.begin() + top * rowBytes,
                         mesh.pixels.begin() + (top + 1) * rowBytes,
                         mesh.pixels.begin() + (bottom - 1) * rowBytes);
    }
}

bool EncodePng(const HandMesh& mesh, std::vector<uint8_t>& png, std::string& problem) {
    png.clear();
    int stride = static_cast<int>(mesh.width * 4);
    if (!stbi_write_png_to_func(AppendBytes, &png, static_cast<int>(mesh.width),
                                static_cast<int>(mesh.height), 4, mesh.pixels.data(), stride)) {
        problem = "cannot encode the texture as PNG";
        return false;
    }
    return true;
}
