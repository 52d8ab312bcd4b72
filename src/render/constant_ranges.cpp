/*
 * Binds vertex-shader slots 0 and 1 again from reported ranges. IsWholeBuffer tells plain binds
 * from real windows; the ranged call is used only with an 11.1 context and at least one window,
 * and there IsValidRange decides whether a whole slot's own numbers can be passed on.
 */
#include "render/constant_ranges.h"

namespace {

constexpr UINT kConstantBytes = 16;
constexpr UINT kMaxConstants = D3D11_REQ_CONSTANT_BUFFER_ELEMENT_COUNT; // 4096

// A range VSSetConstantBuffers1 takes: both ends multiples of 16 constants, at
// most 4096 constants, and not empty.
bool IsValidRange(const ConstantSlot& slot) {
    return slot.firstConstant % 16 == 0 && slot.constantCount % 16 == 0 &&
           slot.constantCount != 0 && slot.constantCount <= kMaxConstants;
}

} // namespace

bool IsWholeBuffer(const ConstantSlot& slot) {
    if (slot.buffer == nullptr) {
        return true;
    }
    if (slot.firstConstant != 0) {
        return false;
    }
    if (slot.constantCount == 0 || slot.constantCount >= kMaxConstants) {
        return true;
    }
    // Compared in bytes: 5 constants on an 80-byte buffer give 5 * 16 = 80, so the slot counts as
    // whole.
    D3D11_BUFFER_DESC desc = {};
    slot.buffer->GetDesc(&desc);
    return UINT64(slot.constantCount) * kConstantBytes >= desc.ByteWidth;
}

void BindVertexConstants(ID3D11DeviceContext* context, ID3D11DeviceContext1* context1,
                         const ConstantSlot slots[2]) {
    ID3D11Buffer* buffers[2] = {slots[0].buffer, slots[1].buffer};
    const bool whole[2] = {IsWholeBuffer(slots[0]), IsWholeBuffer(slots[1])};
    if (context1 == nullptr || (whole[0] && whole[1])) {
        context->VSSetConstantBuffers(0, 2, buffers);
        return;
    }
    UINT first[2];
    UINT count[2];
    for (int i = 0; i < 2; ++i) {
        // A window goes out unchanged; a whole slot reporting 5 fails the multiple-of-16 test and
        // becomes 0 and 4096.
        const bool asReported = !whole[i] || IsValidRange(slots[i]);
        first[i] = asReported ? slots[i].firstConstant : 0;
        count[i] = asReported ? slots[i].constantCount : kMaxConstants;
    }
    context1->VSSetConstantBuffers1(0, 2, buffers, first, count);
}
