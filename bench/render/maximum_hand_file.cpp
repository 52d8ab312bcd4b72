/*
 * Streams a synthetic hand cache file to disk in layout order: magic, four 32-bit header numbers,
 * vertices, indices, four-byte texels. The Put functions turn a grid shape into small pieces for
 * one ChunkWriter, which buffers them and remembers a failed write instead of reporting it. The
 * caller therefore has to flush once at the end and read ok only after that.
 */
#include "maximum_hand_file.h"

#include "test_hands.h"

#include "hands/hand_cache.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr GridHandShape kMaximumShape{400, kMaxHandVertices / 400, kMaxHandIndices,
                                       kMaxHandTextureSide};
static_assert(400 * (kMaxHandVertices / 400) == kMaxHandVertices);

// Collects small pieces and writes them a megabyte at a time.
struct ChunkWriter {
    std::FILE* file;
    std::vector<uint8_t> chunk;
    bool ok = true;

    void Put(const void* data, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        chunk.insert(chunk.end(), bytes, bytes + size);
        if (chunk.size() >= (1u << 20)) {
            Flush();
        }
    }
    // A failed write leaves ok false for good and skips later writes, but the chunk is still
    // emptied so memory stays bounded. An empty chunk writes 0 of 0 bytes and leaves ok as it was.
    void Flush() {
        ok = ok && std::fwrite(chunk.data(), 1, chunk.size(), file) == chunk.size();
        chunk.clear();
    }
};

void PutVertices(ChunkWriter& out, const GridHandShape& shape) {
    for (uint32_t row = 0; row < shape.rows; ++row) {
        for (uint32_t column = 0; column < shape.columns; ++column) {
            VertexPT vertex = {};
            // Dividing by columns - 1 puts the last column exactly on 1, so a shape needs at least
            // two columns and two rows.
            vertex.uv[0] = float(column) / float(shape.columns - 1);
            vertex.uv[1] = float(row) / float(shape.rows - 1);
            QuadPoint(vertex.uv[0], vertex.uv[1], vertex.position);
            out.Put(&vertex, sizeof vertex);
        }
    }
}

void PutIndices(ChunkWriter& out, const GridHandShape& shape) {
    const uint32_t columns = shape.columns;
    const uint32_t quads = (columns - 1) * (shape.rows - 1);
    uint32_t written = 0;
    for (uint32_t triangle = 0; written + 3 <= shape.indices; ++triangle, written += 3) {
        // 400 x 250 vertices give 399 * 249 = 99351 quads of two triangles each, then the modulo
        // starts over at quad 0. Quad 399 opens the second row: 399 / 399 * 400 + 0 = corner 400.
        uint32_t quad = (triangle / 2) % quads;
        uint32_t corner = quad / (columns - 1) * columns + quad % (columns - 1);
        uint32_t a = corner, b = corner + 1, c = corner + columns, d = corner + columns + 1;
        const uint32_t indices[2][3] = {{a, b, d}, {a, d, c}};
        out.Put(indices[triangle % 2], sizeof indices[0]);
    }
    for (; written < shape.indices; ++written) { // a count that is no multiple of three
        const uint32_t zero = 0;
        out.Put(&zero, sizeof zero);
    }
}

void PutTexels(ChunkWriter& out, uint32_t side, uint8_t tint) {
    std::vector<uint8_t> row(size_t{4} * side);
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
            uint8_t* texel = &row[size_t{4} * x];
            texel[0] = uint8_t(x ^ y);
            texel[1] = uint8_t(x >> 4);
            texel[2] = tint;
            texel[3] = 255;
        }
        out.Put(row.data(), row.size());
    }
}

} // namespace

uint64_t MaximumHandFileSize() {
    return HandCacheFileSize(kMaxHandVertices, kMaxHandIndices, kMaxHandTextureSide,
                             kMaxHandTextureSide);
}

bool WriteGridHandFile(const std::wstring& path, const GridHandShape& shape, uint8_t tint) {
    std::FILE* file = _wfopen(path.c_str(), L"wb");
    if (file == nullptr) {
        return false;
    }
    ChunkWriter out{file, {}};
    const uint32_t header[4] = {shape.columns * shape.rows, shape.indices, shape.textureSide,
                                shape.textureSide};
    out.Put(kHandCacheMagic, sizeof kHandCacheMagic);
    out.Put(header, sizeof header);
    PutVertices(out, shape);
    PutIndices(out, shape);
    PutTexels(out, shape.textureSide, tint);
    out.Flush();
    // fclose stands first so that the file is closed even after a failed write; its result also
    // catches buffered data that could not be written until then.
    return std::fclose(file) == 0 && out.ok;
}

bool WriteMaximumHandFile(const std::wstring& path, uint8_t tint) {
    return WriteGridHandFile(path, kMaximumShape, tint);
}
