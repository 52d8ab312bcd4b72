/*
 * Wraps a device so that a test can make chosen creation calls fail and can see what was asked
 * for. The overrides share one order: the call is counted, its description is recorded where a
 * list for it exists, and only then is it refused or passed on to inner. Counting has to come
 * first, because Fails compares the running count with failOnCall. Tests set the public fields
 * before the calls they are to affect and read the lists afterwards.
 */
#pragma once
#include "forwarding_d3d11.h"

#include <functional>
#include <string>
#include <vector>

// The real device, failing the calls a test chooses: the n-th call (from 1) of
// one creation method, every constant buffer, every vertex buffer or every
// rasterizer state. It records the descriptions it was asked for.
class FaultyDevice : public ForwardingDevice {
  public:
    using ForwardingDevice::ForwardingDevice;
    // Gives back the references taken by the two hold options. A test that releases one earlier
    // has to take it off the list too, or it is released twice.
    ~FaultyDevice() override {
        for (ID3D11Buffer* buffer : heldBuffers) {
            buffer->Release();
        }
        for (ID3D11RasterizerState* state : heldRasterizerStates) {
            state->Release();
        }
    }

    std::string failMethod;
    // With failMethod "CreateBuffer" and 3 here, two buffers are made, the third is refused and
    // the fourth is made again. Counting starts at 1, so the default 0 matches no call.
    int failOnCall = 0;
    // Unlike failOnCall, these flags refuse each matching call for as long as they are set.
    bool failConstantBuffers = false;
    bool failRasterizerStates = false;
    bool failVertexBuffers = false;
    // Runs before each constant buffer is created.
    std::function<void()> beforeConstantBuffer;

    // The descriptions are added before the decision to refuse, so their number is that of the
    // requests and not of the objects made.
    std::vector<D3D11_BUFFER_DESC> bufferDescs;
    std::vector<D3D11_RASTERIZER_DESC> rasterizerDescs;
    std::vector<D3D11_SAMPLER_DESC> samplerDescs;
    std::vector<D3D11_TEXTURE2D_DESC> textureDescs;
    // The elements are copied, but SemanticName remains a pointer to the caller's string.
    std::vector<std::vector<D3D11_INPUT_ELEMENT_DESC>> layoutDescs;
    // An entry can outlive its buffer unless holdBuffers is set, so use it only while something
    // else keeps the buffer alive.
    std::vector<ID3D11Buffer*> createdBuffers; // not referenced
    // With holdBuffers, every buffer made keeps one reference of the test's.
    bool holdBuffers = false;
    std::vector<ID3D11Buffer*> heldBuffers;
    // With holdRasterizerStates, likewise every rasterizer state made.
    bool holdRasterizerStates = false;
    std::vector<ID3D11RasterizerState*> heldRasterizerStates;

    // Refused calls count too. Three calls of CreateBuffer and one of CreateSamplerState give 4,
    // however often methods without the Create prefix were called.
    int CreationCalls() const {
        int total = 0;
        for (const auto& [method, count] : calls) {
            total += method.rfind("Create", 0) == 0 ? count : 0;
        }
        return total;
    }

    HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC* desc,
                                           const D3D11_SUBRESOURCE_DATA* data,
                                           ID3D11Buffer** buffer) override {
        Called("CreateBuffer");
        bufferDescs.push_back(*desc);
        bool constant = (desc->BindFlags & D3D11_BIND_CONSTANT_BUFFER) != 0;
        // Runs before the failure settings are read, so the callback can still decide whether this
        // very buffer is made; it runs for a refused one as well.
        if (constant && beforeConstantBuffer) {
            beforeConstantBuffer();
        }
        bool vertex = (desc->BindFlags & D3D11_BIND_VERTEX_BUFFER) != 0;
        if (Fails("CreateBuffer") || (constant && failConstantBuffers) ||
            (vertex && failVertexBuffers)) {
            return Refuse(buffer);
        }
        HRESULT hr = inner->CreateBuffer(desc, data, buffer);
        // Direct3D accepts a null output pointer when only the arguments are to be checked, and
        // then there is no buffer to record.
        if (SUCCEEDED(hr) && buffer != nullptr) {
            createdBuffers.push_back(*buffer);
            if (holdBuffers) {
                (*buffer)->AddRef();
                heldBuffers.push_back(*buffer);
            }
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc,
                                              const D3D11_SUBRESOURCE_DATA* data,
                                              ID3D11Texture2D** texture) override {
        Called("CreateTexture2D");
        textureDescs.push_back(*desc);
        return Fails("CreateTexture2D") ? Refuse(texture)
                                        : inner->CreateTexture2D(desc, data, texture);
    }
    HRESULT STDMETHODCALLTYPE CreateShaderResourceView(ID3D11Resource* resource,
                                                       const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                                       ID3D11ShaderResourceView** view) override {
        Called("CreateShaderResourceView");
        // The description may be null, for a view of the whole resource, so it is passed on
        // without being recorded.
        return Fails("CreateShaderResourceView")
                   ? Refuse(view)
                   : inner->CreateShaderResourceView(resource, desc, view);
    }
    HRESULT STDMETHODCALLTYPE CreateVertexShader(const void* code, SIZE_T size,
                                                 ID3D11ClassLinkage* linkage,
                                                 ID3D11VertexShader** shader) override {
        Called("CreateVertexShader");
        return Fails("CreateVertexShader") ? Refuse(shader)
                                           : inner->CreateVertexShader(code, size, linkage, shader);
    }
    HRESULT STDMETHODCALLTYPE CreatePixelShader(const void* code, SIZE_T size,
                                                ID3D11ClassLinkage* linkage,
                                                ID3D11PixelShader** shader) override {
        Called("CreatePixelShader");
        return Fails("CreatePixelShader") ? Refuse(shader)
                                          : inner->CreatePixelShader(code, size, linkage, shader);
    }
    HRESULT STDMETHODCALLTYPE CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements,
                                                UINT count, const void* code, SIZE_T size,
                                                ID3D11InputLayout** layout) override {
        Called("CreateInputLayout");
        layoutDescs.emplace_back(elements, elements + count);
        return Fails("CreateInputLayout")
                   ? Refuse(layout)
                   : inner->CreateInputLayout(elements, count, code, size, layout);
    }
    HRESULT STDMETHODCALLTYPE CreateSamplerState(const D3D11_SAMPLER_DESC* desc,
                                                 ID3D11SamplerState** sampler) override {
        Called("CreateSamplerState");
        samplerDescs.push_back(*desc);
        return Fails("CreateSamplerState") ? Refuse(sampler)
                                           : inner->CreateSamplerState(desc, sampler);
    }
    HRESULT STDMETHODCALLTYPE CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc,
                                                    ID3D11RasterizerState** state) override {
        Called("CreateRasterizerState");
        rasterizerDescs.push_back(*desc);
        if (Fails("CreateRasterizerState") || failRasterizerStates) {
            return Refuse(state);
        }
        HRESULT hr = inner->CreateRasterizerState(desc, state);
        // Direct3D may return an existing state for an equal description, so a pointer can be in
        // the list more than once, each time with its own reference.
        if (SUCCEEDED(hr) && state != nullptr && holdRasterizerStates) {
            (*state)->AddRef();
            heldRasterizerStates.push_back(*state);
        }
        return hr;
    }

  private:
    bool Fails(const char* method) const {
        return failMethod == method && CallCount(method) == failOnCall;
    }
    // Inner is not called on this path, so there is no object to release. The output is set to
    // null so that a caller testing the pointer sees the failure as well as one testing the
    // result.
    template <typename T> static HRESULT Refuse(T** object) {
        if (object != nullptr) {
            *object = nullptr;
        }
        return E_OUTOFMEMORY;
    }
};
