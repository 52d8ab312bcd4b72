#pragma once
#include "module/host_game.h"
#include "timing/build_profiles.h"

#include <atomic>
#include <cstdint>

enum class ControllerState : int32_t {
    Disarmed = -1, // arming failed, or shut down; final
    Unarmed = 0,
    Arming = 1,
    Armed = 2,
    ShuttingDown = 3,
};

// Where the controller reads and writes, set once by arming. Game and VR-core
// memory is shared with their own threads, hence volatile.
struct ControllerTarget {
    RuntimeFlagsFn runtimeFlagsFn; // export mode when set
    volatile uint8_t* gameplayFlag;
    volatile uint8_t* firstPersonFlag;
    volatile uint8_t* firstPersonIntent;
    volatile uint8_t* holdFlag;
    volatile uint64_t* areaId;
    volatile uint64_t* cameraControlSlot;
    volatile uint8_t* frameFlag1;
    volatile uint8_t* frameFlag2;
    volatile uint8_t* frameFlag3;
    bool keepPatchOnHandoff;
};

struct LimiterPatch {
    volatile uint8_t* patchSite;
    uint8_t unpatchedBytes[kLimiterInstructionSize];
    bool patched;       // the NOP was written and verified, not yet restored
    bool failureLogged; // one latch for the three apply failure lines
};

// Times are tick-clock milliseconds; 0 means the stretch is not running.
struct ControllerRunState {
    bool enabled;
    uint64_t sustainSince;
    bool handoffReady;
    uint64_t handoffReadySince;
    uint16_t lastTransition;
    bool suspended;
    uint64_t originArea;
    uint64_t candidateArea;
    uint64_t suspendedAt;
    uint64_t candidateSince;
};

// state, tickBusy and writeBusy change only by sequentially consistent
// compare-and-swap and exchange. Everything else is touched by the holder of
// tickBusy, by arming before state became Armed, or by the shutdown. A tick
// writes the game (and logs) only inside writeBusy, taken while state is Armed
// and only by a tick that has found it will change something; the shutdown
// takes writeBusy after leaving Armed, so no tick writes after it.
struct FrameRateController {
    std::atomic<ControllerState> state;
    std::atomic<int32_t> tickBusy;
    std::atomic<int32_t> writeBusy;
    ControllerTarget target;
    LimiterPatch limiter;
    ControllerRunState run;
};

extern FrameRateController gFrameRateController;
