/*
 * Gives the render tests an offscreen Direct3D 11 scene and the means to look at what was drawn. A
 * test makes a scene, calls BindAndClear, draws on the immediate context and then fetches the
 * pixels with ReadTarget, which copies the target into a staging texture the CPU can map.
 * ColorNear and CountColor work on that copy and need no device. Most failures here are added to
 * the running test instead of thrown, so callers still have to look at ok() or the returned value.
 */
#include "d3d_scene.h"

#include <d3dcompiler.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

D3dScene::D3dScene(UINT w, UINT h, UINT deviceFlags) : width(w), height(h) {
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    D3D_FEATURE_LEVEL obtained = {};
    HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, deviceFlags,
                                   &level, 1, D3D11_SDK_VERSION, &device, &obtained, &context);
    // Leaving the device null makes ok() false, and the destructor skips null members, so a scene
    // that failed here can still be destroyed.
    if (FAILED(hr)) {
        ADD_FAILURE() << "D3D11CreateDevice failed: 0x" << std::hex << hr;
        device = nullptr;
        context = nullptr;
        return;
    }
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET;
    device->CreateTexture2D(&desc, nullptr, &target);
    device->CreateRenderTargetView(target, nullptr, &targetView);
    // The description is reused so that the staging texture matches the target in size and format,
    // as CopyResource requires. Staging textures allow no bind flags and need CPU access to be
    // mapped.
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    device->CreateTexture2D(&desc, nullptr, &staging);
    desc.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
    // A default-usage texture may not ask for CPU access, so the flag from the staging texture has
    // to go.
    desc.CPUAccessFlags = 0;
    device->CreateTexture2D(&desc, nullptr, &depth);
    device->CreateDepthStencilView(depth, nullptr, &depthView);
    // The creation results are judged together through the pointers, which all start as null.
    if (!target || !targetView || !staging || !depth || !depthView) {
        ADD_FAILURE() << "could not create the scene's targets";
    }
}

D3dScene::~D3dScene() {
    if (context != nullptr) {
        // Bound views are also referenced by the context, so they are unbound first; the flush
        // lets Direct3D carry out destruction it has deferred.
        context->ClearState();
        context->Flush();
    }
    for (IUnknown* object : std::initializer_list<IUnknown*>{depthView, depth, staging, targetView,
                                                             target, context, device}) {
        if (object != nullptr) {
            object->Release();
        }
    }
}

void D3dScene::BindAndClear(const float rgba[4]) {
    context->OMSetRenderTargets(1, &targetView, depthView);
    D3D11_VIEWPORT viewport = {0, 0, float(width), float(height), 0, 1};
    context->RSSetViewports(1, &viewport);
    context->ClearRenderTargetView(targetView, rgba);
    // Depth 1 is the far end of the viewport's range, so anything drawn nearer passes a less-than
    // depth test.
    context->ClearDepthStencilView(depthView, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1.0f, 0);
}

void D3dScene::Finish() {
    WaitForTheGpu(device, context);
}

bool WaitForTheGpu(ID3D11Device* device, ID3D11DeviceContext* context) {
    D3D11_QUERY_DESC desc = {D3D11_QUERY_EVENT, 0};
    ID3D11Query* query = nullptr;
    if (FAILED(device->CreateQuery(&desc, &query))) {
        ADD_FAILURE() << "could not create an event query";
        return false;
    }
    context->End(query);
    // Without the flush the commands, and the query's end with them, could stay in the context's
    // buffer while the loop waits for them.
    context->Flush();
    BOOL done = FALSE;
    const ULONGLONG deadline = GetTickCount64() + kGpuWaitMs;
    HRESULT hr = S_FALSE;
    // S_FALSE means that the result is not there yet. A failure such as a removed device ends the
    // loop at once, without waiting for the deadline.
    while ((hr = context->GetData(query, &done, sizeof done, 0)) == S_FALSE &&
           GetTickCount64() < deadline) {
        // Gives up the rest of the time slice but adds no fixed delay to each wait.
        Sleep(0);
    }
    query->Release();
    if (hr != S_OK || !done) {
        ADD_FAILURE() << "the GPU did not finish within " << kGpuWaitMs << " ms (0x" << std::hex
                      << hr << ")";
        return false;
    }
    return true;
}

Image ReadTarget(D3dScene& scene) {
    Image image;
    image.width = scene.width;
    image.height = scene.height;
    // The full size is set before anything can fail, so after a failed map At still stays within
    // the data and finds zeros.
    image.rgba.assign(size_t(scene.width) * scene.height * 4, 0);
    scene.context->CopyResource(scene.staging, scene.target);
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    // Map without the do-not-wait flag blocks until the copy is done, so no call to Finish is
    // needed before it.
    if (FAILED(scene.context->Map(scene.staging, 0, D3D11_MAP_READ, 0, &mapped))) {
        ADD_FAILURE() << "could not map the staging copy";
        return image;
    }
    // Rows are copied singly because the driver may pad them. At width 100 a row has 400 bytes;
    // with a RowPitch of 512, row 2 is read from byte 1024 and stored at byte 800.
    for (UINT y = 0; y < scene.height; ++y) {
        std::memcpy(&image.rgba[size_t(y) * scene.width * 4],
                    static_cast<const uint8_t*>(mapped.pData) + size_t(y) * mapped.RowPitch,
                    size_t(scene.width) * 4);
    }
    scene.context->Unmap(scene.staging, 0);
    return image;
}

namespace {

// The bytes are widened to int before the subtraction, so 250 against 255 gives -5 and is within a
// tolerance of 6. Alpha is not compared.
bool Near(const uint8_t* pixel, Rgba color, int tolerance) {
    return std::abs(pixel[0] - color.r) <= tolerance && std::abs(pixel[1] - color.g) <= tolerance &&
           std::abs(pixel[2] - color.b) <= tolerance;
}

// Takes int because a stream would print uint8_t values as characters.
std::string Describe(int r, int g, int b) {
    std::ostringstream out;
    out << "(" << r << ", " << g << ", " << b << ")";
    return out.str();
}

} // namespace

::testing::AssertionResult ColorNear(const Image& image, int x, int y, Rgba expected,
                                     int tolerance) {
    // At does no range check, so this has to come before it; signed coordinates let a -1 be
    // caught.
    if (x < 0 || y < 0 || x >= int(image.width) || y >= int(image.height)) {
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is off the image";
    }
    const uint8_t* pixel = image.At(x, y);
    if (Near(pixel, expected, tolerance)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "pixel (" << x << ", " << y << ") is " << Describe(pixel[0], pixel[1], pixel[2])
           << ", expected " << Describe(expected.r, expected.g, expected.b);
}

int CountColor(const Image& image, Rgba color, int tolerance) {
    int count = 0;
    // Adding 3 to the index, rather than subtracting it from the size, keeps an empty image from
    // wrapping around to a huge limit.
    for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        count += Near(&image.rgba[i], color, tolerance) ? 1 : 0;
    }
    return count;
}

ULONG RefCount(IUnknown* object) {
    object->AddRef();
    // Release returns the count after its own decrement, which is the count from before the
    // AddRef.
    return object->Release();
}

std::vector<uint8_t> ReadBuffer(ID3D11Device* device, ID3D11DeviceContext* context,
                                ID3D11Buffer* buffer) {
    D3D11_BUFFER_DESC desc = {};
    buffer->GetDesc(&desc);
    // ByteWidth stays as it is, since CopyResource needs buffers of equal size; usage and flags
    // are replaced to allow reading by the CPU.
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    ID3D11Buffer* staging = nullptr;
    std::vector<uint8_t> bytes;
    if (FAILED(device->CreateBuffer(&desc, nullptr, &staging))) {
        ADD_FAILURE() << "could not create a staging buffer";
        return bytes;
    }
    context->CopyResource(staging, buffer);
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
        const uint8_t* data = static_cast<const uint8_t*>(mapped.pData);
        bytes.assign(data, data + desc.ByteWidth);
        context->Unmap(staging, 0);
    } else {
        ADD_FAILURE() << "could not map a staging buffer";
    }
    // The bytes are already copied into the vector, so the staging buffer can go on both paths.
    staging->Release();
    return bytes;
}

// The caller owns the returned blob and has to release it.
ID3DBlob* CompileHlsl(const char* source, const char* entry, const char* target) {
    ID3DBlob* code = nullptr;
    ID3DBlob* messages = nullptr;
    HRESULT hr = D3DCompile(source, std::strlen(source), nullptr, nullptr, nullptr, entry, target,
                            D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, &code, &messages);
    if (FAILED(hr)) {
        std::string text;
        if (messages != nullptr) {
            text.assign(static_cast<const char*>(messages->GetBufferPointer()),
                        messages->GetBufferSize());
        }
        ADD_FAILURE() << "could not compile " << entry << " (" << target << "): " << text;
        code = nullptr;
    }
    // The compiler can also leave warnings after a success, so the messages are released on either
    // outcome.
    if (messages != nullptr) {
        messages->Release();
    }
    return code;
}
