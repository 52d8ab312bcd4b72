#pragma once
#include "hands/hand_mesh.h"

// Releases every Direct3D 11 object the renderer holds; called last in the unload.
void ReleaseRendererObjects();

// Releases the mesh's texture view, index buffer and vertex buffer and clears them.
void ReleaseHandGpuObjects(HandMesh& mesh);
