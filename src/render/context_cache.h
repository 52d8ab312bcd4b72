#pragma once
#include <d3d11_1.h>

// The context the VR core last handed in, with its Direct3D 11.1 interface,
// looked up once per context instead of on every draw. The cache holds one
// reference of the context (through its 11.1 interface where it has one), so
// while it is cached no other object can be made at its address: comparing the
// pointer identifies it. Render thread only.
struct ContextCache {
    ID3D11DeviceContext* context = nullptr;   // our reference when context1 is null
    ID3D11DeviceContext1* context1 = nullptr; // our reference; null on an 11.0 context
};

extern ContextCache gContextCache;

// The context's ID3D11DeviceContext1 (borrowed: valid until the next call or
// the release), or null when it offers none.
ID3D11DeviceContext1* CachedContext1(ID3D11DeviceContext* context);

// Drops the cache's references (the unload).
void ReleaseContextCache();
