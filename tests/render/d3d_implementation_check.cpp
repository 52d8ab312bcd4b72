#include <d3d11.h>
#include <dxgi.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

// Every render test program checks, before its tests, which Direct3D 11 it
// really runs on, so that a leg meant for DXVK cannot silently fall back to
// Wine's own (wined3d) and pass there. cmake/wine-run sets TVH_D3D11=dxvk for
// the DXVK leg; without it the program expects Wine's own.

namespace {

constexpr UINT kLavapipeVendorId = 0x10005; // Mesa's software Vulkan driver

// Wine's own PE modules carry this text where a DOS stub would be.
bool IsWineBuiltin(HMODULE module) {
    const char kMarker[] = "Wine builtin DLL";
    return std::memcmp(reinterpret_cast<const char*>(module) + 0x40, kMarker,
                       sizeof kMarker - 1) == 0;
}

UINT AdapterVendorOf(ID3D11Device* device) {
    IDXGIDevice* dxgiDevice = nullptr;
    IDXGIAdapter* adapter = nullptr;
    DXGI_ADAPTER_DESC desc = {};
    if (SUCCEEDED(device->QueryInterface(__uuidof(IDXGIDevice),
                                         reinterpret_cast<void**>(&dxgiDevice)))) {
        if (SUCCEEDED(dxgiDevice->GetAdapter(&adapter))) {
            adapter->GetDesc(&desc);
            adapter->Release();
        }
        dxgiDevice->Release();
    }
    return desc.VendorId;
}

class Direct3DImplementationCheck : public ::testing::Environment {
  public:
    void SetUp() override {
        const char* wanted = std::getenv("TVH_D3D11");
        const bool dxvk = wanted != nullptr && std::string(wanted) == "dxvk";
        ID3D11Device* device = nullptr;
        const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
        HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1,
                                       D3D11_SDK_VERSION, &device, nullptr, nullptr);
        ASSERT_TRUE(SUCCEEDED(hr)) << "D3D11CreateDevice failed: 0x" << std::hex << hr;
        const UINT vendor = AdapterVendorOf(device);
        device->Release();
        HMODULE d3d11 = GetModuleHandleW(L"d3d11.dll");
        ASSERT_NE(d3d11, nullptr);
        if (dxvk) {
            EXPECT_FALSE(IsWineBuiltin(d3d11)) << "d3d11.dll is Wine's own, not DXVK";
            EXPECT_EQ(vendor, kLavapipeVendorId)
                << std::hex << "the adapter is not lavapipe under DXVK: vendor 0x" << vendor;
        } else {
            EXPECT_TRUE(IsWineBuiltin(d3d11)) << "d3d11.dll is not Wine's own";
        }
        std::printf("Direct3D 11: %s, adapter vendor 0x%x\n",
                    IsWineBuiltin(d3d11) ? "Wine's own (wined3d)" : "native (DXVK)", vendor);
    }
};

const ::testing::Environment* const kCheck =
    ::testing::AddGlobalTestEnvironment(new Direct3DImplementationCheck);

} // namespace
