#include "render/context_cache.h"

#include "render/com_release.h"

ContextCache gContextCache;

ID3D11DeviceContext1* CachedContext1(ID3D11DeviceContext* context) {
    ContextCache& cache = gContextCache;
    if (context == cache.context) {
        return cache.context1;
    }
    ReleaseContextCache();
    ID3D11DeviceContext1* context1 = nullptr;
    if (FAILED(context->QueryInterface(__uuidof(ID3D11DeviceContext1),
                                       reinterpret_cast<void**>(&context1)))) {
        context1 = nullptr;
    }
    context->AddRef();
    cache.context = context;
    cache.context1 = context1;
    return context1;
}

void ReleaseContextCache() {
    ReleaseAndClear(gContextCache.context1);
    ReleaseAndClear(gContextCache.context);
}
