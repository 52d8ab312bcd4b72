#pragma once
#include <d3d11.h>

// Reads the settings (the switches of live tuning and of the placement keys
// first), loads and poses both hand meshes, compiles the shaders and creates
// every object on the device (borrowed). True when the renderer is ready. Each
// failing stage logs one line. Render thread, once per process.
bool InitHandRenderer(ID3D11Device* device);
