#pragma once
#include <cstdint>
#include <random>

// A long stretch of play, made up from a seed: flatscreen and first-person
// play, cutscenes, menus, camera transitions with and without a change of area,
// loading without a camera object, the VR core's hold byte, and tick intervals
// that mix the worker's 5 ms with callers in between and the odd stall.

enum class CameraSlot { Object, Empty, LowAddress };

// What the game and the VR core show at one moment.
struct SessionInputs {
    bool gameplay = false;
    bool wantsFirstPerson = false; // the VR core shows it while its intent byte is 1
    bool hold = false;
    uint64_t area = 0;
    CameraSlot camera = CameraSlot::Object;
    int32_t cameraType = 0;
    uint16_t transition = 0;
    // Writes of others just before a tick: the VR core setting its intent byte
    // (the player asking for first person), the game clearing frame flag 1.
    bool coreSetsIntent = false;
    bool gameClearsFlag = false;
};

enum class Activity { Play, Cutscene, Menu, Transition, Loading, Flicker };

struct SessionScript {
    std::mt19937_64 random;
    uint64_t now = 0;
    SessionInputs inputs;
    Activity activity = Activity::Play;
    uint64_t activityEnds = 0;
    uint64_t holdEnds = 0;
    uint64_t previousArea = 0;
    uint64_t areaAfterLoading = 0;
    uint64_t nextNewArea = 0;
};

SessionScript StartSession(uint64_t seed, uint64_t start);

// Moves the clock on by one tick interval and the inputs to that moment.
void AdvanceSession(SessionScript& script);
