/*
 * Turns a hand mesh's arrays into immutable Direct3D objects and manages their replacement and
 * release. Creation runs vertex buffer, index buffer, texture, then view, and stops at the first
 * failure, leaving earlier objects in the mesh for ReleaseHandGpuObjects. The vertex array
 * outlives creation because ReplaceVertexBuffers builds from it again after the hands are
 * re-posed.
 */
#include "render/hand_gpu_objects.h"

#include "render/com_ref.h"
#include "render/com_release.h"

namespace {

bool CreateHandTexture(ID3D11Device* device, const HandMesh& mesh, ID3D11Texture2D** texture) {
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = mesh.width;
    desc.Height = mesh.height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_IMMUTABLE;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    D3D11_SUBRESOURCE_DATA initial = {};
    initial.pSysMem = mesh.pixels.data();
    // Bytes from one row to the next: four per texel without padding, so a width of 256 gives
    // 1024.
    initial.SysMemPitch = mesh.width * 4;
    *texture = nullptr;
    ID3D11Texture2D* created = nullptr;
    if (FAILED(device->CreateTexture2D(&desc, &initial, &created)) || created == nullptr) {
        return false;
    }
    *texture = created;
    return true;
}

// The GPU holds them now; a maximum-size hand then costs its file once, not twice.
void GiveBackIndicesAndTexels(HandMesh& mesh) {
    // Taken before the swap empties the array, as DrawHand needs the count. Swapping with an empty
    // temporary gives the memory back, where clear() would keep the capacity.
    mesh.indexCount = static_cast<uint32_t>(mesh.indices.size());
    std::vector<uint32_t>().swap(mesh.indices);
    std::vector<uint8_t>().swap(mesh.pixels);
}

} // namespace

bool CreateImmutableBuffer(ID3D11Device* device, const void* data, size_t size, UINT bindFlags,
                           ID3D11Buffer** buffer) {
    D3D11_BUFFER_DESC desc = {};
    // A constant buffer's size must be a multiple of 16; the correction matrix, 16 floats, gives
    // 64.
    desc.ByteWidth = static_cast<UINT>(size);
    desc.Usage = D3D11_USAGE_IMMUTABLE;
    desc.BindFlags = bindFlags;
    D3D11_SUBRESOURCE_DATA initial = {};
    initial.pSysMem = data;
    *buffer = nullptr;
    ID3D11Buffer* created = nullptr;
    if (FAILED(device->CreateBuffer(&desc, &initial, &created)) || created == nullptr) {
        return false;
    }
    *buffer = created;
    return true;
}

bool CreateHandVertexBuffer(ID3D11Device* device, const HandMesh& mesh, ID3D11Buffer** buffer) {
    return CreateImmutableBuffer(device, mesh.vertices.data(),
                                 mesh.vertices.size() * sizeof(VertexPT), D3D11_BIND_VERTEX_BUFFER,
                                 buffer);
}

bool CreateHandGpuObjects(ID3D11Device* device, HandMesh& mesh) {
    if (!CreateHandVertexBuffer(device, mesh, &mesh.vertexBuffer)) {
        return false;
    }
    if (!CreateImmutableBuffer(device, mesh.indices.data(), mesh.indices.size() * sizeof(uint32_t),
                               D3D11_BIND_INDEX_BUFFER, &mesh.indexBuffer)) {
        return false;
    }
    ComRef<ID3D11Texture2D> texture;
    if (!CreateHandTexture(device, mesh, texture.Put())) {
        return false;
    }
    // Only after both creations, which read these arrays. From here on the mesh cannot go through
    // CreateHandGpuObjects again without being reloaded.
    GiveBackIndicesAndTexels(mesh);
    ID3D11ShaderResourceView* view = nullptr;
    // A null description makes the view cover the whole texture in its own format.
    HRESULT result = device->CreateShaderResourceView(texture.Get(), nullptr, &view);
    bool created = SUCCEEDED(result) && view != nullptr;
    mesh.textureView = created ? view : nullptr;
    return created; // the view keeps the texture
}

bool ReplaceVertexBuffers(ID3D11Device* device, HandMesh& left, HandMesh& right) {
    if (device == nullptr) {
        return false;
    }
    ComRef<ID3D11Buffer> newLeft;
    if (!CreateHandVertexBuffer(device, left, newLeft.Put())) {
        return false;
    }
    ComRef<ID3D11Buffer> newRight;
    if (!CreateHandVertexBuffer(device, right, newRight.Put())) {
        return false;
    }
    // Nothing old is released until both new buffers exist. If the right one fails, newLeft's
    // destructor frees the left one and both meshes keep what they had.
    ReleaseAndClear(left.vertexBuffer);
    ReleaseAndClear(right.vertexBuffer);
    // Detach moves the reference into the mesh; with Get the destructor would release the buffer
    // while the mesh still pointed to it.
    left.vertexBuffer = newLeft.Detach();
    right.vertexBuffer = newRight.Detach();
    return true;
}

// Works on a partly built mesh too: null members are skipped, and cleared ones make a second call
// do nothing.
void ReleaseHandGpuObjects(HandMesh& mesh) {
    ReleaseAndClear(mesh.textureView);
    ReleaseAndClear(mesh.indexBuffer);
    ReleaseAndClear(mesh.vertexBuffer);
}
