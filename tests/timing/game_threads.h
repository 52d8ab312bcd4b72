#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <vector>

// The game's own threads: each runs the synthetic signature and limiter
// instruction without pause until stopped. Thread i runs with edi = i & ediMask
// (edi 0: unless patched out, the limiter clears frame flag 1). A fault inside
// the game image would be a thread resumed in the middle of an instruction
// rewritten under it: it is counted and ends that thread only.
// One set runs at a time; it is stopped at the latest when it goes away, before
// the game image does.
class GameThreads {
  public:
    GameThreads(HMODULE game, uint32_t sizeOfImage, const uint8_t* code);
    ~GameThreads();
    GameThreads(const GameThreads&) = delete;
    GameThreads& operator=(const GameThreads&) = delete;

    // Once per set; at most 32 threads.
    void Start(unsigned count, uint32_t ediMask = 0);
    void Stop();

    // Until every thread has run the code `runs` more times; false at a fault
    // or after 10 s.
    bool RanAgain(uint64_t runs) const;
    uint64_t Runs(unsigned thread) const { return runs_[thread]; }
    uint64_t TotalRuns() const;
    int Faults() const;
    unsigned Count() const { return count_; }
    const std::vector<HANDLE>& Handles() const { return threads_; }

  private:
    static DWORD WINAPI Run(void* self);

    const uint8_t* code_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned> next_{0};
    uint32_t ediMask_ = 0;
    unsigned count_ = 0;
    std::atomic<uint64_t> runs_[32] = {};
    std::vector<HANDLE> threads_;
    PVOID handler_ = nullptr;
};
