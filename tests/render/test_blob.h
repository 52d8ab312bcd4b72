#pragma once
#include <d3dcommon.h>

#include <string>

// A compiler message blob whose bytes are followed by more text that is not
// part of it, as a blob without a terminating NUL may be in memory.
class TestBlob : public ID3D10Blob {
  public:
    TestBlob(const std::string& bytes, const std::string& after)
        : storage(bytes + after), size(bytes.size()) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (riid == __uuidof(ID3D10Blob) || riid == __uuidof(IUnknown)) {
            AddRef();
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return storage.data(); }
    SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return size; }

    std::string storage;
    size_t size;
    ULONG references = 1; // the test's own; the object lives as long as the test
};
