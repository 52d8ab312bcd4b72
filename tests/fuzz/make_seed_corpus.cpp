// Writes the fuzzer's seed corpus: valid hand cache files of several sizes,
// files at each header limit (with their data cut short, as a fuzzer mutates
// them), and a few broken ones.
#include "hands/hand_cache.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Builds a mesh whose arrays have exactly the sizes asked for. The counts are not compared with
// the header limits here, so the caller chooses sizes that fit in memory.
HandMesh MakeMesh(uint32_t vertices, uint32_t indices, uint32_t width, uint32_t height) {
    HandMesh mesh;
    mesh.vertices.resize(vertices);
    for (uint32_t i = 0; i < vertices; ++i) {
        mesh.vertices[i] = VertexPT{{0.01f * i, 0.02f * i, 0.03f * i}, {0.5f, 0.25f}};
    }
    mesh.indices.resize(indices);
    for (uint32_t i = 0; i < indices; ++i) {
        mesh.indices[i] = i % (vertices + 1);
    }
    mesh.width = width;
    mesh.height = height;
    // One factor is widened first so that the whole product is worked out in 64 bits.
    mesh.pixels.assign(uint64_t{width} * height * 4, 0x80);
    return mesh;
}

void Write(const std::string& directory, const std::string& name, std::vector<uint8_t> bytes,
           size_t keep) {
    // Can only shorten: a keep at or above the size, such as main's whole, leaves every byte in
    // place.
    if (keep < bytes.size()) {
        bytes.resize(keep);
    }
    std::FILE* file = std::fopen((directory + "/" + name).c_str(), "wb");
    if (file != nullptr) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seed_corpus DIRECTORY\n");
        return 2;
    }
    std::string directory = argv[1];
    const size_t whole = static_cast<size_t>(-1);
    Write(directory, "one-triangle", EncodeHandCache(MakeMesh(3, 3, 1, 1)), whole);
    Write(directory, "small", EncodeHandCache(MakeMesh(24, 36, 4, 4)), whole);
    Write(directory, "medium", EncodeHandCache(MakeMesh(500, 1500, 32, 16)), whole);
    Write(directory, "indices-not-triples", EncodeHandCache(MakeMesh(4, 5, 2, 2)), whole);
    // The full file takes 24 + 20 * 8 + 4 * 12 + 4 * 2 * 2 = 248 bytes, so 247 are kept and the
    // last texel lacks one byte.
    Write(directory, "short-by-one", EncodeHandCache(MakeMesh(8, 12, 2, 2)),
          HandCacheFileSize(8, 12, 2, 2) - 1);
    // Each header limit, with just a little data behind the header.
    const uint32_t limits[][4] = {
        {kMaxHandVertices, 3, 1, 1},     {3, kMaxHandIndices, 1, 1},
        {3, 3, kMaxHandTextureSide, 1},  {3, 3, 1, kMaxHandTextureSide},
        {kMaxHandVertices + 1, 3, 1, 1}, {3, 3, kMaxHandTextureSide + 1, 1}};
    int n = 0;
    for (const auto& h : limits) {
        HandMesh header = MakeMesh(3, 3, 1, 1);
        std::vector<uint8_t> bytes = EncodeHandCache(header);
        // Replaces the four 32-bit counts behind the eight magic bytes. h is a reference to an
        // array, so sizeof h is 16 and not the size of a pointer. The data behind the header stays
        // that of the small mesh, 60 + 12 + 4 = 76 bytes, whatever the counts now claim.
        std::memcpy(bytes.data() + 8, h, sizeof h);
        Write(directory, "limit-" + std::to_string(n++), bytes, whole);
    }
    return 0;
}
