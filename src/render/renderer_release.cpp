#include "render/renderer_release.h"

#include "hands/hand_meshes.h"
#include "render/context_cache.h"
#include "render/hand_gpu_objects.h"
#include "render/renderer_state.h"

namespace {

// The shared references are left as they are: nothing runs after the unload.
template <typename T> void ReleaseOnly(T* object) {
    if (object != nullptr) {
        object->Release();
    }
}

} // namespace

void ReleaseRendererObjects() {
    ReleaseHandGpuObjects(gLeftHandMesh);
    ReleaseHandGpuObjects(gRightHandMesh);
    ReleaseContextCache();
    const HandRenderer& r = gHandRenderer;
    ReleaseOnly(r.zeroIndexBuffer);
    ReleaseOnly(r.sampler);
    ReleaseOnly(r.inputLayout);
    ReleaseOnly(r.pixelShader);
    ReleaseOnly(r.vertexShader);
    // Released after the objects created on it. It is null if initialisation did not finish.
    ReleaseOnly(r.device);
}
