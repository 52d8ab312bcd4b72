/*
 * Keeps threads calling a published function pointer in a loop, each call under a shared lock, so
 * that a step under the exclusive lock can swap the pointer and unload its module between calls.
 */
#include "trace_callers.h"

TraceCallers::~TraceCallers() {
    Stop();
}

void TraceCallers::Start(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        threads_.push_back(CreateThread(nullptr, 0, &Run, this, 0, nullptr));
    }
}

void TraceCallers::Stop() {
    stop_ = true;
    for (HANDLE thread : threads_) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    // A second Stop, such as the destructor's after a test's own, then has no closed handle to
    // wait on.
    threads_.clear();
}

void TraceCallers::Exclusive(const std::function<void()>& step) {
    AcquireSRWLockExclusive(&lock_);
    step();
    ReleaseSRWLockExclusive(&lock_);
}

bool TraceCallers::Publish(HMODULE library) {
    trace_ = library == nullptr ? nullptr
                                : reinterpret_cast<TraceFn>(reinterpret_cast<void*>(
                                      GetProcAddress(library, "TraceXInputState")));
    return library == nullptr || trace_ != nullptr;
}

DWORD WINAPI TraceCallers::Run(void* self) {
    auto* callers = static_cast<TraceCallers*>(self);
    // Numbers go out as the threads first run, so four threads split two and two between indices 0
    // and 1.
    const uint32_t userIndex = callers->next_++ % 2;
    uint8_t state[16] = {};
    while (!callers->stop_) {
        AcquireSRWLockShared(&callers->lock_);
        if (TraceFn fn = callers->trace_.load()) {
            fn(userIndex, state);
            ++callers->calls_;
        }
        ReleaseSRWLockShared(&callers->lock_);
    }
    return 0;
}
