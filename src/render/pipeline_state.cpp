#include "render/pipeline_state.h"

#include "render/com_release.h"

void SavePipelineState(ID3D11DeviceContext* context, SavedPipelineState& state) {
    state = SavedPipelineState{};
    context->IAGetInputLayout(&state.inputLayout);
    context->IAGetVertexBuffers(0, 1, &state.vertexBuffer, &state.vertexStride,
                                &state.vertexOffset);
    context->IAGetIndexBuffer(&state.indexBuffer, &state.indexFormat, &state.indexOffset);
    context->IAGetPrimitiveTopology(&state.topology);
    context->VSGetShader(&state.vertexShader, nullptr, nullptr);
    context->PSGetShader(&state.pixelShader, nullptr, nullptr);
    context->VSGetConstantBuffers(0, 1, &state.vertexConstantBuffers[0]);
    context->VSGetConstantBuffers(1, 1, &state.vertexConstantBuffers[1]);
    context->PSGetShaderResources(0, 1, &state.pixelResource);
    context->PSGetSamplers(0, 1, &state.pixelSampler);
    context->RSGetState(&state.rasterizerState);
}

void RestorePipelineState(ID3D11DeviceContext* context, const SavedPipelineState& state) {
    context->IASetInputLayout(state.inputLayout);
    context->IASetVertexBuffers(0, 1, &state.vertexBuffer, &state.vertexStride,
                                &state.vertexOffset);
    context->IASetIndexBuffer(state.indexBuffer, state.indexFormat, state.indexOffset);
    context->IASetPrimitiveTopology(state.topology);
    context->VSSetShader(state.vertexShader, nullptr, 0);
    context->PSSetShader(state.pixelShader, nullptr, 0);
    context->VSSetConstantBuffers(0, 2, state.vertexConstantBuffers);
    context->PSSetShaderResources(0, 1, &state.pixelResource);
    context->PSSetSamplers(0, 1, &state.pixelSampler);
    context->RSSetState(state.rasterizerState);
}

void ReleasePipelineState(SavedPipelineState& state) {
    ReleaseAndClear(state.rasterizerState);
    ReleaseAndClear(state.pixelSampler);
    ReleaseAndClear(state.pixelResource);
    ReleaseAndClear(state.vertexConstantBuffers[1]);
    ReleaseAndClear(state.vertexConstantBuffers[0]);
    ReleaseAndClear(state.pixelShader);
    ReleaseAndClear(state.vertexShader);
    ReleaseAndClear(state.indexBuffer);
    ReleaseAndClear(state.vertexBuffer);
    ReleaseAndClear(state.inputLayout);
}
