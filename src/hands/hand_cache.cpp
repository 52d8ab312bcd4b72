/*
 * Reads a hand cache file into a HandMesh and encodes a mesh back into the same layout. Reading
 * goes through the magic, the four header numbers, the limit check and then the arrays, and the
 * first failure ends it. The limits are checked before anything is allocated, so a damaged header
 * cannot ask for more than they allow. ReadHandCache is the single place that frees the arrays
 * after a failure, so the helpers just return false.
 */
#include "hands/hand_cache.h"

#include <cstring>
#include <new>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the hand cache file is read straight into memory: little-endian hosts only");

namespace {

// With an element size of 1, fread returns bytes, so the end of the file and a read error both
// show up as a short count.
bool ReadExactly(std::FILE* file, void* target, size_t size) {
    return std::fread(target, 1, size, file) == size;
}

bool ReadU32(std::FILE* file, uint32_t& value) {
    return ReadExactly(file, &value, sizeof value);
}

// Swapping with an empty temporary frees the memory; clear() would keep the capacity.
void ReleaseArrays(HandMesh& mesh) {
    std::vector<VertexPT>().swap(mesh.vertices);
    std::vector<VertexPT>().swap(mesh.restVertices);
    std::vector<uint32_t>().swap(mesh.indices);
    std::vector<uint8_t>().swap(mesh.pixels);
}

bool ReadArrays(std::FILE* file, HandMesh& mesh, uint32_t vertexCount, uint32_t indexCount) {
    try {
        mesh.vertices.resize(vertexCount);
        mesh.indices.resize(indexCount);
        mesh.pixels.resize(uint64_t{mesh.width} * mesh.height * 4);
    } catch (const std::exception&) {
        return false; // no memory for a header this large: refused like a bad file
    }
    // Once one block comes up short, the later ones read nothing.
    bool complete =
        ReadExactly(file, mesh.vertices.data(), mesh.vertices.size() * sizeof(VertexPT));
    complete =
        complete && ReadExactly(file, mesh.indices.data(), mesh.indices.size() * sizeof(uint32_t));
    complete = complete && ReadExactly(file, mesh.pixels.data(), mesh.pixels.size());
    if (!complete) {
        return false;
    }
    try {
        // Taken before any pose is applied, because PoseThumbWith rebuilds vertices from this copy
        // each time.
        mesh.restVertices = mesh.vertices;
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool ReadHeaderAndArrays(std::FILE* file, HandMesh& mesh) {
    char magic[8];
    // The magic has no terminator, so exactly eight bytes are compared.
    if (!ReadExactly(file, magic, sizeof magic) || std::memcmp(magic, kHandCacheMagic, 8) != 0) {
        return false;
    }
    uint32_t vertexCount = 0;
    uint32_t indexCount = 0;
    // The operands run left to right, which fixes the file order. Width and height go straight
    // into the mesh and stay there even when the header is then refused.
    if (!ReadU32(file, vertexCount) || !ReadU32(file, indexCount) || !ReadU32(file, mesh.width) ||
        !ReadU32(file, mesh.height)) {
        return false;
    }
    if (CheckHandCacheHeader(vertexCount, indexCount, mesh.width, mesh.height) !=
        HandCacheHeaderFault::None) {
        return false;
    }
    return ReadArrays(file, mesh, vertexCount, indexCount);
}

} // namespace

HandCacheHeaderFault CheckHandCacheHeader(uint32_t vertexCount, uint32_t indexCount, uint32_t width,
                                          uint32_t height) {
    using Fault = HandCacheHeaderFault;
    // All zero tests come before the upper limits: 200,000 vertices with a height of 0 report
    // NoHeight, not TooManyVertices. The limits themselves are accepted, so a side of 4096 passes.
    if (vertexCount == 0) {
        return Fault::NoVertices;
    }
    if (indexCount == 0) {
        return Fault::NoIndices;
    }
    if (width == 0) {
        return Fault::NoWidth;
    }
    if (height == 0) {
        return Fault::NoHeight;
    }
    if (vertexCount > kMaxHandVertices) {
        return Fault::TooManyVertices;
    }
    if (indexCount > kMaxHandIndices) {
        return Fault::TooManyIndices;
    }
    if (width > kMaxHandTextureSide) {
        return Fault::TooWide;
    }
    if (height > kMaxHandTextureSide) {
        return Fault::TooTall;
    }
    return Fault::None;
}

uint64_t HandCacheFileSize(uint32_t vertexCount, uint32_t indexCount, uint32_t width,
                           uint32_t height) {
    // The products are formed in 64 bits because the arguments need not have passed the limit
    // check: 65536 x 65536 texels would wrap to 0 in 32 bits. Three vertices, three indices and 2
    // x 2 texels give 24 + 60 + 12 + 16 = 112.
    return kHandCacheHeaderSize + uint64_t{sizeof(VertexPT)} * vertexCount +
           uint64_t{sizeof(uint32_t)} * indexCount + uint64_t{4} * width * height;
}

bool ReadHandCache(std::FILE* file, HandMesh& mesh) {
    if (ReadHeaderAndArrays(file, mesh)) {
        return true;
    }
    // Nothing reads a mesh whose load failed; do not keep up to 75 MB for it.
    ReleaseArrays(mesh);
    return false;
}

std::vector<uint8_t> EncodeHandCache(const HandMesh& mesh) {
    std::vector<uint8_t> bytes(kHandCacheMagic, kHandCacheMagic + 8);
    auto append = [&bytes](const void* data, size_t size) {
        auto first = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), first, first + size);
    };
    // The counts come from the arrays, not from the mesh's indexCount field, and the vertices
    // written are the posed ones, not the rest copy.
    uint32_t header[4] = {static_cast<uint32_t>(mesh.vertices.size()),
                          static_cast<uint32_t>(mesh.indices.size()), mesh.width, mesh.height};
    append(header, sizeof header);
    append(mesh.vertices.data(), mesh.vertices.size() * sizeof(VertexPT));
    append(mesh.indices.data(), mesh.indices.size() * sizeof(uint32_t));
    append(mesh.pixels.data(), mesh.pixels.size());
    return bytes;
}
