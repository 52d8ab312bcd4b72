#include "render/placement_keys.h"

#include "config/hand_settings.h"
#include "module/diagnostic_log.h"
#include "module/platform.h"
#include "render/settings_writer.h"

#include <windows.h>

PlacementKeys gPlacementKeys;

namespace {

// The keys in the order they are read; the index is the wasDown slot.
constexpr int kKeys[kPlacementKeyCount] = {VK_HOME,   VK_END,    VK_PRIOR, VK_NEXT,
                                           VK_INSERT, VK_DELETE, VK_PAUSE};
constexpr int kPauseSlot = 6;

// The action of each of the six moving keys: plain, with Right Ctrl, with Right
// Shift (-1: none).
constexpr int kPlain[6] = {int(PlacementAction::OffsetXUp), int(PlacementAction::OffsetXDown),
                           int(PlacementAction::OffsetYUp), int(PlacementAction::OffsetYDown),
                           int(PlacementAction::OffsetZUp), int(PlacementAction::OffsetZDown)};
constexpr int kWithCtrl[6] = {int(PlacementAction::RotateXUp), int(PlacementAction::RotateXDown),
                              int(PlacementAction::RotateYUp), int(PlacementAction::RotateYDown),
                              int(PlacementAction::RotateZUp), int(PlacementAction::RotateZDown)};
constexpr int kWithShift[6] = {-1, -1, int(PlacementAction::ScaleUp),
                               int(PlacementAction::ScaleDown), -1, -1};

constexpr uint64_t kCountMask = 0xF;

bool KeyDown(int virtualKey) {
    return (gPlatform.getAsyncKeyState(virtualKey) & 0x8000) != 0;
}

void CountPress(int action) {
    const int shift = action * 4;
    std::atomic<uint64_t>& presses = gPlacementKeys.presses;
    uint64_t now = presses.load(std::memory_order_relaxed);
    while (((now >> shift) & kCountMask) != kCountMask &&
           !presses.compare_exchange_weak(now, now + (uint64_t(1) << shift),
                                          std::memory_order_relaxed)) {
    }
}

// What each moving action steps, by how much, and the key it is saved under;
// in the order of PlacementAction, up before down.
struct ActionStep {
    float HandSettings::*field;
    float step;
    PlacementValue saved;
};
constexpr ActionStep kSteps[12] = {
    {&HandSettings::OffsetX, kPlacementOffsetStep, PlacementValue::OffsetX},
    {&HandSettings::OffsetX, -kPlacementOffsetStep, PlacementValue::OffsetX},
    {&HandSettings::OffsetY, kPlacementOffsetStep, PlacementValue::OffsetY},
    {&HandSettings::OffsetY, -kPlacementOffsetStep, PlacementValue::OffsetY},
    {&HandSettings::OffsetZ, kPlacementOffsetStep, PlacementValue::OffsetZ},
    {&HandSettings::OffsetZ, -kPlacementOffsetStep, PlacementValue::OffsetZ},
    {&HandSettings::RotateX, kPlacementTurnStep, PlacementValue::RotateX},
    {&HandSettings::RotateX, -kPlacementTurnStep, PlacementValue::RotateX},
    {&HandSettings::RotateY, kPlacementTurnStep, PlacementValue::RotateY},
    {&HandSettings::RotateY, -kPlacementTurnStep, PlacementValue::RotateY},
    {&HandSettings::RotateZ, kPlacementTurnStep, PlacementValue::RotateZ},
    {&HandSettings::RotateZ, -kPlacementTurnStep, PlacementValue::RotateZ},
};

// One step of a moving action on gHandSettings; false when it changes nothing
// (the scale at 0, or at the largest whole number the file holds). The value
// saved for it goes into *saved.
bool Step(PlacementAction action, PlacementValue* saved) {
    HandSettings& s = gHandSettings;
    if (action == PlacementAction::ScaleUp || action == PlacementAction::ScaleDown) {
        // As the reader makes it: the whole percent divided by 100.
        const unsigned percent = ScalePercentOf(s.Scale);
        const bool up = action == PlacementAction::ScaleUp;
        if (up ? percent == ~0u : percent == 0) {
            return false;
        }
        s.Scale = static_cast<float>(up ? percent + 1 : percent - 1) / 100.0f;
        *saved = PlacementValue::ScalePercent;
        return true;
    }
    const ActionStep& step = kSteps[int(action)];
    s.*(step.field) += step.step;
    *saved = step.saved;
    return true;
}

void ApplyChange(PlacementAction action) {
    PlacementValue value = PlacementValue::OffsetX;
    if (!Step(action, &value)) {
        return;
    }
    const bool saved = SavePlacementValue(value);
    const HandSettings& s = gHandSettings;
    LogLine("Hand placement changed: scale=%.3f offset=(%.4f, %.4f, %.4f) "
            "rotation=(%.2f, %.2f, %.2f)",
            s.Scale, s.OffsetX, s.OffsetY, s.OffsetZ, s.RotateX, s.RotateY, s.RotateZ);
    SignalSaveResult(saved);
}

} // namespace

void StartPlacementKeys() {
    gPlacementKeys.lastDraw = gPlatform.tickCount64();
    gPlacementKeys.on.store(true, std::memory_order_release);
}

void PollPlacementKeys() {
    PlacementKeys& k = gPlacementKeys;
    if (!k.on.load(std::memory_order_acquire)) {
        return;
    }
    bool pressed[kPlacementKeyCount];
    bool any = false;
    for (int slot = 0; slot < kPlacementKeyCount; ++slot) {
        const bool down = KeyDown(kKeys[slot]);
        pressed[slot] = down && !k.wasDown[slot];
        k.wasDown[slot] = down;
        any = any || pressed[slot];
    }
    if (!any) {
        return;
    }
    // The modifiers count as they stand at the press; Right Ctrl before Right Shift.
    const bool ctrl = KeyDown(VK_RCONTROL);
    const bool shift = !ctrl && KeyDown(VK_RSHIFT);
    for (int slot = 0; slot < kPauseSlot; ++slot) {
        if (!pressed[slot]) {
            continue;
        }
        const int action = ctrl ? kWithCtrl[slot] : shift ? kWithShift[slot] : kPlain[slot];
        if (action >= 0) {
            CountPress(action);
        }
    }
    if (pressed[kPauseSlot]) {
        CountPress(int(PlacementAction::Reference));
    }
}

void ApplyPlacementPresses() {
    PlacementKeys& k = gPlacementKeys;
    if (!k.on.load(std::memory_order_relaxed)) {
        return;
    }
    const ULONGLONG now = gPlatform.tickCount64();
    const bool afterAGap = now - k.lastDraw > kPlacementDrawGap;
    k.lastDraw = now;
    std::atomic<uint64_t>& presses = k.presses;
    if (presses.load(std::memory_order_relaxed) == 0) {
        return;
    }
    const uint64_t taken = presses.exchange(0, std::memory_order_relaxed);
    if (afterAGap) {
        return; // pressed while no hand was drawn
    }
    for (int action = 0; action < kPlacementActionCount; ++action) {
        const int count = int((taken >> (action * 4)) & kCountMask);
        for (int i = 0; i < count; ++i) {
            if (action == int(PlacementAction::Reference)) {
                gPlacementKeys.referenceShown = !gPlacementKeys.referenceShown;
            } else {
                ApplyChange(PlacementAction(action));
            }
        }
    }
}
