/*
 * Encodes RGBA pixels with stb_image_write, which hands its output to Append to be written to a
 * stream opened from a wide path.
 */
#include "png_file.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

#include <filesystem>
#include <fstream>

namespace {
void Append(void* context, void* data, int size) {
    static_cast<std::ofstream*>(context)->write(static_cast<const char*>(data), size);
}
} // namespace

bool WritePng(const std::wstring& path, uint32_t width, uint32_t height,
              const std::vector<uint8_t>& rgba) {
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    int ok = stbi_write_png_to_func(&Append, &out, int(width), int(height), 4, rgba.data(),
                                    int(width * 4));
    // Append cannot report errors to the encoder, so the stream's state tells of a failed open or
    // write.
    return ok != 0 && static_cast<bool>(out);
}
