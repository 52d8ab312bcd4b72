/*
 * Copies the Direct3D 11 bindings named in SavedPipelineState out of a context and later sets them
 * back. The save has to come first, because the restore passes on whatever the record holds, nulls
 * included. Both calls need the same choice of context1, since the constant ranges are recorded
 * only when it is not null. The restore only reads the record, so the saved references stay with
 * it.
 */
#include "render/pipeline_state.h"

#include "render/constant_ranges.h"

namespace {

// The 11.1 getter also returns the range bound within the buffer, which the plain getter cannot
// report. On the plain path the slot's range fields keep the values they had, 0 and 0 in a fresh
// record.
void SaveVertexConstants(ID3D11DeviceContext* context, ID3D11DeviceContext1* context1, UINT slot,
                         SavedPipelineState& state) {
    if (context1 != nullptr) {
        context1->VSGetConstantBuffers1(slot, 1, state.vertexConstantBuffers[slot].Put(),
                                        &state.firstConstants[slot], &state.constantCounts[slot]);
    } else {
        context->VSGetConstantBuffers(slot, 1, state.vertexConstantBuffers[slot].Put());
    }
}

} // namespace

void SavePipelineState(ID3D11DeviceContext* context, ID3D11DeviceContext1* context1,
                       SavedPipelineState& state) {
    context->IAGetInputLayout(state.inputLayout.Put());
    context->IAGetVertexBuffers(0, 1, state.vertexBuffer.Put(), &state.vertexStride,
                                &state.vertexOffset);
    context->IAGetIndexBuffer(state.indexBuffer.Put(), &state.indexFormat, &state.indexOffset);
    context->IAGetPrimitiveTopology(&state.topology);
    context->VSGetShader(state.vertexShader.Put(), nullptr, nullptr);
    context->PSGetShader(state.pixelShader.Put(), nullptr, nullptr);
    SaveVertexConstants(context, context1, 0, state);
    SaveVertexConstants(context, context1, 1, state);
    context->PSGetShaderResources(0, 1, state.pixelResource.Put());
    context->PSGetSamplers(0, 1, state.pixelSampler.Put());
    context->RSGetState(state.rasterizerState.Put());
}

void RestorePipelineState(ID3D11DeviceContext* context, ID3D11DeviceContext1* context1,
                          const SavedPipelineState& state) {
    // The array setters take the address of a pointer, so the raw pointers need locals. A null
    // saved here unbinds the slot again on restore.
    ID3D11Buffer* vertexBuffer = state.vertexBuffer.Get();
    ConstantSlot constants[2];
    // Pairs each buffer with its own saved range, so that one call can put back both slots.
    for (int slot = 0; slot < 2; ++slot) {
        constants[slot] = {state.vertexConstantBuffers[slot].Get(), state.firstConstants[slot],
                           state.constantCounts[slot]};
    }
    ID3D11ShaderResourceView* resource = state.pixelResource.Get();
    ID3D11SamplerState* sampler = state.pixelSampler.Get();
    context->IASetInputLayout(state.inputLayout.Get());
    context->IASetVertexBuffers(0, 1, &vertexBuffer, &state.vertexStride, &state.vertexOffset);
    context->IASetIndexBuffer(state.indexBuffer.Get(), state.indexFormat, state.indexOffset);
    context->IASetPrimitiveTopology(state.topology);
    context->VSSetShader(state.vertexShader.Get(), nullptr, 0);
    context->PSSetShader(state.pixelShader.Get(), nullptr, 0);
    BindVertexConstants(context, context1, constants);
    context->PSSetShaderResources(0, 1, &resource);
    context->PSSetSamplers(0, 1, &sampler);
    context->RSSetState(state.rasterizerState.Get());
}
