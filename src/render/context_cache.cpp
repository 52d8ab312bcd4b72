/*
 * Remembers the last context's 11.1 interface, so QueryInterface runs only when the context
 * pointer changes.
 */
#include "render/context_cache.h"

ContextCache gContextCache;

ID3D11DeviceContext1* CachedContext1(ID3D11DeviceContext* context) {
    ContextCache& cache = gContextCache;
    // A failed lookup is remembered too: context is set, context1 stays null.
    if (context == cache.context) {
        return cache.context1;
    }
    ReleaseContextCache();
    ID3D11DeviceContext1* context1 = nullptr;
    if (FAILED(context->QueryInterface(__uuidof(ID3D11DeviceContext1),
                                       reinterpret_cast<void**>(&context1)))) {
        context1 = nullptr;
        context->AddRef(); // the 11.1 interface would have held the object
    }
    cache.context = context;
    cache.context1 = context1;
    return context1;
}

void ReleaseContextCache() {
    ContextCache& cache = gContextCache;
    // Just one reference is held, so just one is released; dropping both would over-release the
    // context.
    if (cache.context1 != nullptr) {
        cache.context1->Release();
    } else if (cache.context != nullptr) {
        cache.context->Release();
    }
    cache = ContextCache{};
}
