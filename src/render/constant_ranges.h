#pragma once
#include <d3d11_1.h>

// A vertex-shader constant-buffer slot as a Direct3D 11.1 context reports it
// (VSGetConstantBuffers1), and how to bind it again.
//
// A plain bind (VSSetConstantBuffers) has no range of its own, and what a
// context reports for it is left open: Wine's own answers 4096 constants, DXVK
// the buffer's size in constants (80 bytes: 5, no multiple of 16), another
// driver might answer 0. Bound back as a range, 5 is no valid count and 0 an
// empty window. So a slot whose range starts at 0 and covers the whole buffer
// (or counts 0) is taken as a plain bind and bound back plainly.
struct ConstantSlot {
    ID3D11Buffer* buffer = nullptr; // borrowed
    UINT firstConstant = 0;
    UINT constantCount = 0;
};

// Whether the slot shows the whole buffer from its start, as a plain bind does.
bool IsWholeBuffer(const ConstantSlot& slot);

// Binds vertex-shader slots 0 and 1: plainly when the context is an 11.0 one or
// both slots hold whole buffers, otherwise with ranges: each as reported, but a
// whole slot whose reported range is no valid one as constants 0 to 4096, which
// the shader sees cut to the buffer's size.
void BindVertexConstants(ID3D11DeviceContext* context, ID3D11DeviceContext1* context1,
                         const ConstantSlot slots[2]);
