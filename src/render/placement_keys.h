#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>

// The placement keys ([Hands] PlacementKeys): Home/End, Page Up/Page Down and
// Insert/Delete move both hands along x, y and z; with Right Ctrl held they turn
// them about x, y and z; with Right Shift held Page Up/Page Down change the
// scale; Pause shows or hides the VR core's own hand. Reading a key costs a few
// microseconds under some systems, so the keys are read by the worker thread,
// never by the render thread, and handed to the draw as counted presses.
//
// Handover between the two threads:
// - on: stored true (release) by the render thread's initialisation, once, when
//   the switch is set; never cleared. The worker loads it (acquire) at each
//   tick and, while it is false, reads no key and touches nothing else.
// - presses: a 4-bit count of new presses per action (PlacementAction), 60 bits.
//   Only the worker adds, by a compare-exchange loop that adds one to a count
//   below 15 (a 16th press of one action within one draw is dropped); only the
//   render thread takes, by an exchange with 0. Each press is taken exactly
//   once, by the take that follows it: an add and a take are each one atomic
//   step on the same word, in some order, and neither overwrites the other's.
//   The word carries everything the draw needs, so relaxed ordering serves;
//   the draw's first look is a plain load, its take happens only when a count
//   is there.
// - wasDown: the worker's own, the keys at its previous look.
// - referenceShown, lastDraw: the render thread's own.
enum class PlacementAction : int {
    OffsetXUp,
    OffsetXDown,
    OffsetYUp,
    OffsetYDown,
    OffsetZUp,
    OffsetZDown,
    RotateXUp,
    RotateXDown,
    RotateYUp,
    RotateYDown,
    RotateZUp,
    RotateZDown,
    ScaleUp,
    ScaleDown,
    Reference,
};
inline constexpr int kPlacementActionCount = 15;
inline constexpr int kPlacementKeyCount = 7; // Home, End, Page Up, Page Down, Insert, Delete, Pause

inline constexpr float kPlacementOffsetStep = 0.0025f;
inline constexpr float kPlacementTurnStep = 1.0f; // degrees
// Presses counted while no hand was drawn for longer than this (a menu, a
// loading screen, where the keys may mean something else) are dropped.
inline constexpr ULONGLONG kPlacementDrawGap = 1000; // ms

struct PlacementKeys {
    std::atomic<bool> on{false};
    std::atomic<uint64_t> presses{0};
    bool wasDown[kPlacementKeyCount] = {};
    bool referenceShown = false; // the VR core's hand is drawn too; hidden at start
    ULONGLONG lastDraw = 0;      // tick of the previous draw, or of the start
};

extern PlacementKeys gPlacementKeys;

// The initialisation's part: turns the keys on.
void StartPlacementKeys();

// The worker's part, once per tick: while the keys are on, reads the seven keys
// and, when one of them is newly down, the two modifiers, and counts the
// actions of the new presses.
void PollPlacementKeys();

// The draw's part, on every draw while the keys are on: applies the presses
// counted since the last draw, each one a change of its own: saved, logged and
// beeped; Pause toggles referenceShown. After a gap of more than
// kPlacementDrawGap without a draw, the presses counted meanwhile are dropped.
// Render thread only.
void ApplyPlacementPresses();
