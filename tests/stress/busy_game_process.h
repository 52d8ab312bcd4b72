#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <vector>

// What a busy game process does besides running the limiter site: one thread
// starts short-lived threads as fast as it can (job systems, audio, streaming),
// many threads sit idle, and one thread raises and handles exceptions of its
// own without pause: a custom code through RaiseException and an int3 in its
// own code, each handled by the game's vectored handler, which the library's
// handler comes before.
class BusyGameProcess {
  public:
    explicit BusyGameProcess(unsigned idleThreads);
    ~BusyGameProcess();
    BusyGameProcess(const BusyGameProcess&) = delete;
    BusyGameProcess& operator=(const BusyGameProcess&) = delete;

    void Stop();
    bool AllIdleThreadsStarted() const { return idle_.size() == idleWanted_; }
    uint64_t ThreadsStarted() const { return started_; }
    uint64_t ExceptionsRaised() const;
    uint64_t ExceptionsHandled() const;
    // Exceptions the game's handler received with a record or context it did not raise.
    uint64_t ExceptionsAltered() const;

  private:
    static DWORD WINAPI StartThreads(void* self);
    static DWORD WINAPI RaiseExceptions(void* self);

    unsigned idleWanted_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> started_{0};
    HANDLE idleRelease_ = nullptr;
    std::vector<HANDLE> idle_;
    HANDLE starter_ = nullptr;
    HANDLE raiser_ = nullptr;
    PVOID handler_ = nullptr;
};
