// libFuzzer target: the hand cache reader on arbitrary bytes. It must never
// crash, leak or read out of bounds, and what it accepts must be consistent.
#include "hands/hand_cache.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (file == nullptr) {
        return 0; // fmemopen refuses empty buffers
    }
    HandMesh mesh;
    bool loaded = ReadHandCache(file, mesh);
    std::fclose(file);
    if (!loaded) {
        if (!mesh.vertices.empty() || !mesh.restVertices.empty() || !mesh.indices.empty() ||
            !mesh.pixels.empty()) {
            std::abort(); // a refused file keeps no arrays
        }
        return 0;
    }
    uint32_t header[4];
    std::memcpy(header, data + 8, sizeof header);
    bool consistent = size >= HandCacheFileSize(header[0], header[1], header[2], header[3]) &&
                      mesh.vertices.size() == header[0] && mesh.indices.size() == header[1] &&
                      mesh.width == header[2] && mesh.height == header[3] &&
                      mesh.pixels.size() == uint64_t{mesh.width} * mesh.height * 4 &&
                      mesh.restVertices.size() == mesh.vertices.size() &&
                      std::memcmp(mesh.restVertices.data(), mesh.vertices.data(),
                                  mesh.vertices.size() * sizeof(VertexPT)) == 0 &&
                      std::memcmp(mesh.vertices.data(), data + kHandCacheHeaderSize,
                                  mesh.vertices.size() * sizeof(VertexPT)) == 0;
    if (!consistent) {
        std::abort();
    }
    return 0;
}
