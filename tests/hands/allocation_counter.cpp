/*
 * Replaces the global operator new and delete with versions that go through Allocate and Release,
 * which keep the counts and the countdown to a forced failure in three atomics. The throwing forms
 * turn a null block into std::bad_alloc, the nothrow forms pass it on.
 */
#include "allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int64_t> gCalls{0};
std::atomic<int64_t> gLive{0};
std::atomic<int64_t> gFailCountdown{0};

void* Allocate(std::size_t size) noexcept {
    gCalls.fetch_add(1, std::memory_order_relaxed);
    int64_t countdown = gFailCountdown.load(std::memory_order_relaxed);
    // A failed exchange reloads countdown, so each call takes one distinct number even when
    // threads race. After the loop countdown holds the value before the decrement: armed with 2,
    // the first call sees 2 and goes on, the second sees 1 and fails, and later calls see 0.
    while (countdown > 0 && !gFailCountdown.compare_exchange_weak(countdown, countdown - 1)) {
    }
    if (countdown == 1) {
        return nullptr;
    }
    // malloc(0) may return null, which would look like a failure; operator new has to return a
    // block even for size 0.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) {
        gLive.fetch_add(1, std::memory_order_relaxed);
    }
    return block;
}

void Release(void* block) noexcept {
    if (block != nullptr) {
        gLive.fetch_sub(1, std::memory_order_relaxed);
        std::free(block);
    }
}

} // namespace

int64_t AllocationCalls() {
    return gCalls.load();
}

int64_t LiveAllocations() {
    return gLive.load();
}

void FailAllocationNumber(int64_t n) {
    gFailCountdown.store(n);
}

void* operator new(std::size_t size) {
    void* block = Allocate(size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void* operator new[](std::size_t size) {
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}

void operator delete(void* block) noexcept {
    Release(block);
}

void operator delete[](void* block) noexcept {
    Release(block);
}

void operator delete(void* block, std::size_t) noexcept {
    Release(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    Release(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept {
    Release(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept {
    Release(block);
}
