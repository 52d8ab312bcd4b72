/*
 * Counts heap requests in one atomic counter that HeapAllocations reads; releases are passed on
 * uncounted. The __wrap_ and __real_ names follow the linker's --wrap option, which redirects C
 * allocation calls here. The new operators call __real_malloc directly, so one new counts once,
 * not twice.
 */
#include "counted_heap.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<int64_t> gAllocations{0};
}

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
void __real_free(void* block);

void* __wrap_malloc(size_t size) {
    ++gAllocations;
    return __real_malloc(size);
}

void* __wrap_calloc(size_t count, size_t size) {
    ++gAllocations;
    return __real_calloc(count, size);
}

void* __wrap_realloc(void* block, size_t size) {
    ++gAllocations;
    return __real_realloc(block, size);
}

void __wrap_free(void* block) {
    __real_free(block);
}
}

int64_t HeapAllocations() {
    return gAllocations.load();
}

void* operator new(std::size_t size) {
    ++gAllocations;
    // malloc(0) may return null, which would look like a failure here, while new must give a
    // non-null pointer even for zero bytes.
    if (void* block = __real_malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
    return operator new(size);
}

void operator delete(void* block) noexcept {
    __real_free(block);
}

void operator delete[](void* block) noexcept {
    __real_free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    __real_free(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    __real_free(block);
}
