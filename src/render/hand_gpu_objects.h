#pragma once
#include "hands/hand_mesh.h"

#include <d3d11.h>

// A hand mesh's GPU objects: made, replaced and released here, and nowhere else.

// Creates the mesh's immutable vertex buffer, index buffer and texture with its
// view, storing the buffers and the view in the mesh. Once the index buffer and
// the texture exist, the mesh's index array and texel bytes are given back (the
// index count stays in indexCount). True when all were made; what was made
// before a failure stays stored.
bool CreateHandGpuObjects(ID3D11Device* device, HandMesh& mesh);

// An immutable vertex buffer holding the mesh's current vertices.
bool CreateHandVertexBuffer(ID3D11Device* device, const HandMesh& mesh, ID3D11Buffer** buffer);

// An immutable buffer holding size bytes of data, with the given bind flags;
// *buffer is null unless it was made.
bool CreateImmutableBuffer(ID3D11Device* device, const void* data, size_t size, UINT bindFlags,
                           ID3D11Buffer** buffer);

// New vertex buffers for both meshes from their current vertices; when either
// cannot be made, both old ones stay. False also without a device.
bool ReplaceVertexBuffers(ID3D11Device* device, HandMesh& left, HandMesh& right);

// Releases the mesh's texture view, index buffer and vertex buffer and clears them.
void ReleaseHandGpuObjects(HandMesh& mesh);
