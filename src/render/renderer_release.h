#pragma once

// Releases every Direct3D 11 object the renderer holds; called last in the unload.
void ReleaseRendererObjects();
