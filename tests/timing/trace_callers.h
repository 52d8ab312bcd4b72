#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

// The VR core's threads: they call the real DLL's TraceXInputState without
// pause while a test loads and unloads the library, thread i for user index
// i % 2. The host never calls into a library it is unloading: each call is made
// with the lock held shared, and a test publishes and withdraws the library
// with it held exclusively. Stopped at the latest when the record goes away.
class TraceCallers {
  public:
    using TraceFn = void (*)(uint32_t userIndex, void* state);

    TraceCallers() = default;
    ~TraceCallers();
    TraceCallers(const TraceCallers&) = delete;
    TraceCallers& operator=(const TraceCallers&) = delete;

    void Start(unsigned count);
    void Stop();

    // Runs `step` with the lock held exclusively: no call is under way.
    void Exclusive(const std::function<void()>& step);
    // The library the callers call from now on (nullptr: none); call it inside
    // Exclusive. False when the library has no TraceXInputState.
    bool Publish(HMODULE library);

    uint64_t Calls() const { return calls_; }

  private:
    static DWORD WINAPI Run(void* self);

    SRWLOCK lock_ = SRWLOCK_INIT;
    std::atomic<TraceFn> trace_{nullptr};
    std::atomic<bool> stop_{false};
    std::atomic<unsigned> next_{0};
    std::atomic<uint64_t> calls_{0};
    std::vector<HANDLE> threads_;
};
