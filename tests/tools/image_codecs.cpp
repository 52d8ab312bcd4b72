/*
 * Makes test images and converts them to and from PNG and JPEG with the stb libraries, using four
 * 8-bit channels per texel in memory. The encoders gather their output in a byte vector through a
 * callback, and WriteBytes puts it on disk. The stb implementations are compiled here, so another
 * source file linked into the same program must include the headers without the implementation
 * macros.
 */
#include "image_codecs.h"

#include "cache_files.h"

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <gtest/gtest.h>

Rgba PatternImage(uint32_t width, uint32_t height) {
    Rgba image{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* texel = &image.texels[(size_t{y} * width + x) * 4];
            // The casts wrap at 256. Since 37 and 53 are odd, red runs through 256 different
            // values along a row before repeating, and green does so down a column.
            texel[0] = static_cast<uint8_t>(x * 37 + 11);
            texel[1] = static_cast<uint8_t>(y * 53 + 7);
            texel[2] = static_cast<uint8_t>((x + y * width) * 5);
            // Alpha varies but stays between 192 and 255, so no texel is close to transparent.
            texel[3] = static_cast<uint8_t>(255 - (x + y) % 64);
        }
    }
    return image;
}

Rgba FlippedRows(const Rgba& image) {
    Rgba flipped = image;
    size_t row = size_t{image.width} * 4;
    for (uint32_t y = 0; y < image.height; ++y) {
        // Row y is taken from row height - 1 - y: with 4 rows, row 0 receives row 3.
        std::copy(image.texels.begin() + (image.height - 1 - y) * row,
                  image.texels.begin() + (image.height - y) * row,
                  flipped.texels.begin() + y * row);
    }
    return flipped;
}

namespace {

void Append(void* context, void* data, int size) {
    // The encoder may deliver a file in several pieces, so each call appends to what is there.
    auto* bytes = static_cast<std::vector<uint8_t>*>(context);
    bytes->insert(bytes->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

} // namespace

std::vector<uint8_t> EncodePngBytes(const Rgba& image) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(stbi_write_png_to_func(Append, &bytes, static_cast<int>(image.width),
                                       static_cast<int>(image.height), 4, image.texels.data(),
                                       static_cast<int>(image.width * 4)));
    return bytes;
}

void WritePng(const std::string& path, const Rgba& image) {
    WriteBytes(path, EncodePngBytes(image));
}

void WriteJpeg(const std::string& path, const Rgba& image) {
    std::vector<uint8_t> bytes;
    // JPEG is lossy and has no alpha, so even at quality 95 a decoded image only approximates the
    // input, with opaque texels.
    EXPECT_TRUE(stbi_write_jpg_to_func(Append, &bytes, static_cast<int>(image.width),
                                       static_cast<int>(image.height), 4, image.texels.data(), 95));
    WriteBytes(path, bytes);
}

Rgba DecodeImage(const std::string& path) {
    Rgba image;
    int width = 0, height = 0, channels = 0;
    // Asking for 4 channels gives RGBA whatever the file stores; the file's own count lands in
    // channels and is not used.
    stbi_uc* texels = stbi_load(path.c_str(), &width, &height, &channels, 4);
    if (texels == nullptr) {
        return image;
    }
    image.width = static_cast<uint32_t>(width);
    image.height = static_cast<uint32_t>(height);
    image.texels.assign(texels, texels + size_t{image.width} * image.height * 4);
    stbi_image_free(texels);
    return image;
}
