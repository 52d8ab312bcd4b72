#pragma once
#include <cstdint>
#include <vector>

// Direct3D 11 interfaces are only referred to here; the renderer holds them.
struct ID3D11Buffer;
struct ID3D11ShaderResourceView;

// The vertex of the hand cache file, of HandMesh and of the GPU vertex buffer.
struct VertexPT {
    float position[3];
    float uv[2]; // D3D convention: v = 0 is the first texel row
};
static_assert(sizeof(VertexPT) == 20, "VertexPT is stored as five packed floats");

// One hand for the life of the process. The record owns its arrays; each GPU
// field holds one counted reference that the module's unload releases (the
// record's destruction does not).
struct HandMesh {
    std::vector<VertexPT> vertices;     // rest vertices with the thumb pose applied
    std::vector<VertexPT> restVertices; // as loaded; the base of every pose
    // Given back once the index buffer and the texture hold them: nothing reads
    // them again (the thumb pose needs only the vertices).
    std::vector<uint32_t> indices;      // triangle list, as stored in the file
    std::vector<uint8_t> pixels;        // width x height RGBA texels, first row first
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t indexCount = 0; // entries of indexBuffer
    ID3D11Buffer* vertexBuffer = nullptr;
    ID3D11Buffer* indexBuffer = nullptr;
    ID3D11ShaderResourceView* textureView = nullptr;
};
