#include "render/renderer_release.h"

void ReleaseRendererObjects() {}
