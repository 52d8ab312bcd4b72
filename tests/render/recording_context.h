/*
 * Lets a test read back, in order, the bind and draw calls made through a device context. Each
 * overridden setter, and the indexed draw, first appends a BindCall built from its arguments and
 * then passes the same arguments to ForwardingContext, so the recorded call still takes effect.
 * The two vertex-stage constant buffer setters also keep a flag per slot saying which of them
 * bound the slot last. VSGetConstantBuffers1 reads those flags to decide where a test's own answer
 * replaces the forwarded one.
 */
#pragma once
#include "forwarding_d3d11.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

// One bind or draw call on the context with its arguments: the objects it was
// given (not referenced) and its numbers (slots, counts, strides, offsets,
// formats, topology, constant ranges, draw arguments), in argument order.
struct BindCall {
    std::string method;
    // Compare these by address only: with no reference held, an entry can outlast its object. Null
    // arguments are kept as null entries, so unbinding a slot is recorded too.
    std::vector<void*> objects;
    // Signed and enum arguments are converted to UINT, so a negative number shows up as its
    // wrapped value.
    std::vector<UINT> values;
};

// The forwarding context that also records, in order, every bind the hand
// draw makes or puts back, and every indexed draw.
class RecordingContext : public ForwardingContext {
  public:
    using ForwardingContext::ForwardingContext;
    // Grows for the life of the context; no method here empties it, so a test that wants only the
    // later calls has to clear it.
    std::vector<BindCall> binds;
    // When set: the number of constants VSGetConstantBuffers1 reports for a
    // buffer bound plainly (from constant 0), as another driver might answer.
    std::function<UINT(ID3D11Buffer*)> plainBindCount;
    // True for a slot last set through VSSetConstantBuffers, false at the start and after
    // VSSetConstantBuffers1. The setters index it without a bounds check, so slot + count must not
    // exceed the array's length.
    bool boundPlainly[D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT] = {};

    void STDMETHODCALLTYPE VSGetConstantBuffers1(UINT slot, UINT count, ID3D11Buffer** buffers,
                                                 UINT* first, UINT* constants) override {
        // The forwarded query runs first because the loop below needs the buffers it writes.
        ForwardingContext::VSGetConstantBuffers1(slot, count, buffers, first, constants);
        // With no plainBindCount the condition fails at once and the forwarded answer stands. With
        // one, the buffers, first and constants arrays must all be given, since the loop reads or
        // writes each of them.
        for (UINT i = 0; plainBindCount && i < count; ++i) {
            // A slot bound with an explicit range keeps its reported range, and an empty slot is
            // skipped, so the callback does not receive a null buffer.
            if (boundPlainly[slot + i] && buffers[i] != nullptr) {
                first[i] = 0;
                constants[i] = plainBindCount(buffers[i]);
            }
        }
    }

    void STDMETHODCALLTYPE IASetInputLayout(ID3D11InputLayout* layout) override {
        binds.push_back({"IASetInputLayout", {layout}, {}});
        ForwardingContext::IASetInputLayout(layout);
    }
    void STDMETHODCALLTYPE IASetVertexBuffers(UINT slot, UINT count, ID3D11Buffer* const* buffers,
                                              const UINT* strides, const UINT* offsets) override {
        // The values start with slot and count, followed by one stride and offset pair per buffer.
        // Two buffers from slot 0 with strides 20 and 12 and offsets 0 give {0, 2, 20, 0, 12, 0}.
        BindCall call{"IASetVertexBuffers", {}, {slot, count}};
        for (UINT i = 0; i < count; ++i) {
            call.objects.push_back(buffers[i]);
            call.values.insert(call.values.end(), {strides[i], offsets[i]});
        }
        binds.push_back(call);
        ForwardingContext::IASetVertexBuffers(slot, count, buffers, strides, offsets);
    }
    void STDMETHODCALLTYPE IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format,
                                            UINT offset) override {
        // The format is cast explicitly because a braced list rejects a narrowing conversion from
        // the enum.
        binds.push_back({"IASetIndexBuffer", {buffer}, {UINT(format), offset}});
        ForwardingContext::IASetIndexBuffer(buffer, format, offset);
    }
    void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) override {
        binds.push_back({"IASetPrimitiveTopology", {}, {UINT(topology)}});
        ForwardingContext::IASetPrimitiveTopology(topology);
    }
    void STDMETHODCALLTYPE VSSetShader(ID3D11VertexShader* shader,
                                       ID3D11ClassInstance* const* instances,
                                       UINT count) override {
        // Only the number of class instances is kept; the instances themselves are forwarded but
        // not recorded.
        binds.push_back({"VSSetShader", {shader}, {count}});
        ForwardingContext::VSSetShader(shader, instances, count);
    }
    void STDMETHODCALLTYPE PSSetShader(ID3D11PixelShader* shader,
                                       ID3D11ClassInstance* const* instances,
                                       UINT count) override {
        binds.push_back({"PSSetShader", {shader}, {count}});
        ForwardingContext::PSSetShader(shader, instances, count);
    }
    void STDMETHODCALLTYPE VSSetConstantBuffers(UINT slot, UINT count,
                                                ID3D11Buffer* const* buffers) override {
        // A pointer to const elements does not convert to void*, so these braces pick the vector's
        // iterator-range constructor: it copies the count entries of the array, not the two
        // addresses. The same holds for the views and samplers below.
        binds.push_back({"VSSetConstantBuffers", {buffers, buffers + count}, {slot, count}});
        // Marks the slots from slot up to, but not including, slot + count. Slots given a null
        // buffer are marked too, which is why the getter also checks for null.
        std::fill(boundPlainly + slot, boundPlainly + slot + count, true);
        ForwardingContext::VSSetConstantBuffers(slot, count, buffers);
    }
    void STDMETHODCALLTYPE VSSetConstantBuffers1(UINT slot, UINT count,
                                                 ID3D11Buffer* const* buffers, const UINT* first,
                                                 const UINT* constants) override {
        // Slot and count come first, then a first-constant and constant-count pair per buffer: one
        // buffer in slot 1 covering 16 constants from constant 16 gives {1, 1, 16, 16}. Both range
        // arrays are read for each buffer, so they must not be null here.
        BindCall call{"VSSetConstantBuffers1", {buffers, buffers + count}, {slot, count}};
        for (UINT i = 0; i < count; ++i) {
            call.values.insert(call.values.end(), {first[i], constants[i]});
        }
        binds.push_back(call);
        // These slots now have a range of their own, which the getter must report as it is.
        std::fill(boundPlainly + slot, boundPlainly + slot + count, false);
        ForwardingContext::VSSetConstantBuffers1(slot, count, buffers, first, constants);
    }
    void STDMETHODCALLTYPE PSSetShaderResources(UINT slot, UINT count,
                                                ID3D11ShaderResourceView* const* views) override {
        binds.push_back({"PSSetShaderResources", {views, views + count}, {slot, count}});
        ForwardingContext::PSSetShaderResources(slot, count, views);
    }
    void STDMETHODCALLTYPE PSSetSamplers(UINT slot, UINT count,
                                         ID3D11SamplerState* const* samplers) override {
        binds.push_back({"PSSetSamplers", {samplers, samplers + count}, {slot, count}});
        ForwardingContext::PSSetSamplers(slot, count, samplers);
    }
    void STDMETHODCALLTYPE RSSetState(ID3D11RasterizerState* state) override {
        binds.push_back({"RSSetState", {state}, {}});
        ForwardingContext::RSSetState(state);
    }
    void STDMETHODCALLTYPE DrawIndexed(UINT count, UINT start, INT base) override {
        // Draws share the list with the binds, so a test can tell which binds came before a draw.
        // A base of -4 is stored as 4294967292; cast it back to INT before comparing it as a
        // signed number.
        binds.push_back({"DrawIndexed", {}, {count, start, UINT(base)}});
        ForwardingContext::DrawIndexed(count, start, base);
    }
};
