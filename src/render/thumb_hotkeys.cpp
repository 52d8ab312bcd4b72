/*
 * Turns new presses of the thumb keys into changes of the four thumb values in gHandSettings and
 * carries each change through to the meshes, the vertex buffers and the settings file. A poll
 * reads the keys, finds those newly down, applies them together and compares the values with a
 * snapshot taken before. The file is written only after the GPU has the new vertices, so a change
 * that is undone never reaches it.
 */
#include "render/thumb_hotkeys.h"

#include "config/hand_settings.h"
#include "hands/hand_meshes.h"
#include "module/diagnostic_log.h"
#include "module/platform.h"
#include "render/hand_gpu_objects.h"
#include "render/renderer_state.h"
#include "render/settings_writer.h"

bool gThumbKeyWasDown[kThumbKeyCount] = {};

namespace {

// The virtual-key code of the main row's 0 is its character code; the Windows headers define no
// VK_ name for it.
constexpr int kMainRowZeroKey = 0x30;

// The four values travel together, so that one snapshot serves both the comparison and the undo.
struct ThumbValues {
    float x;
    float y;
    float z;
    float angle;
};

ThumbValues CurrentThumbValues() {
    const HandSettings& s = gHandSettings;
    return ThumbValues{s.ThumbOffsetX, s.ThumbOffsetY, s.ThumbOffsetZ, s.ThumbAngleOffset};
}

void SetThumbValues(const ThumbValues& values) {
    HandSettings& s = gHandSettings;
    s.ThumbOffsetX = values.x;
    s.ThumbOffsetY = values.y;
    s.ThumbOffsetZ = values.z;
    s.ThumbAngleOffset = values.angle;
}

// The high bit tells whether the key is down now. The low bit, a press since an earlier call, is
// masked out because other callers share it.
bool KeyDown(int virtualKey) {
    return (gPlatform.getAsyncKeyState(virtualKey) & 0x8000) != 0;
}

// All ten keys are read, in this order, on every poll.
void ReadLogicalKeys(bool down[kThumbKeyCount]) {
    bool left = KeyDown(VK_LEFT);
    bool right = KeyDown(VK_RIGHT);
    bool lower = KeyDown(VK_DOWN);
    bool upper = KeyDown(VK_UP);
    bool oemMinus = KeyDown(VK_OEM_MINUS);
    bool subtract = KeyDown(VK_SUBTRACT);
    bool oemPlus = KeyDown(VK_OEM_PLUS);
    bool add = KeyDown(VK_ADD);
    bool numpadZero = KeyDown(VK_NUMPAD0);
    bool mainZero = KeyDown(kMainRowZeroKey);
    down[kThumbLeft] = left;
    down[kThumbRight] = right;
    down[kThumbDown] = lower;
    down[kThumbUp] = upper;
    // Two physical keys make one logical key, so pressing the second while the first is held is no
    // new press.
    down[kThumbMinus] = oemMinus || subtract;
    down[kThumbPlus] = oemPlus || add;
    down[kThumbZero] = numpadZero || mainZero;
}

// One step down, held at the lower limit: 0.0100 becomes 0.0075, and a value less than one step
// above the limit lands exactly on it.
float StepDown(float value) {
    value = value - kThumbStep;
    return value < -kThumbOffsetLimit ? -kThumbOffsetLimit : value;
}

float StepUp(float value) {
    value = value + kThumbStep;
    return value > kThumbOffsetLimit ? kThumbOffsetLimit : value;
}

// The order matters when keys go down in the same poll. At the lower limit, Left stays put and
// Right then moves one step up, so the pair does not cancel there. Zero comes last and overrides
// every step; it is also the one key that changes the angle.
void ApplyPresses(const bool pressed[kThumbKeyCount]) {
    HandSettings& s = gHandSettings;
    if (pressed[kThumbLeft]) {
        s.ThumbOffsetX = StepDown(s.ThumbOffsetX);
    }
    if (pressed[kThumbRight]) {
        s.ThumbOffsetX = StepUp(s.ThumbOffsetX);
    }
    if (pressed[kThumbDown]) {
        s.ThumbOffsetY = StepDown(s.ThumbOffsetY);
    }
    if (pressed[kThumbUp]) {
        s.ThumbOffsetY = StepUp(s.ThumbOffsetY);
    }
    if (pressed[kThumbMinus]) {
        s.ThumbOffsetZ = StepDown(s.ThumbOffsetZ);
    }
    if (pressed[kThumbPlus]) {
        s.ThumbOffsetZ = StepUp(s.ThumbOffsetZ);
    }
    if (pressed[kThumbZero]) {
        SetThumbValues(ThumbValues{0.0f, 0.0f, 0.0f, 0.0f});
    }
}

// A value that compares unordered counts as changed.
bool SameValues(const ThumbValues& a, const ThumbValues& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.angle == b.angle;
}

} // namespace

void PollThumbHotkeys() {
    bool down[kThumbKeyCount];
    ReadLogicalKeys(down);
    bool pressed[kThumbKeyCount];
    for (int key = 0; key < kThumbKeyCount; ++key) {
        // Only the change from up to down counts, so holding a key does not repeat it. The state
        // is stored on every poll, even when no value changes.
        pressed[key] = down[key] && !gThumbKeyWasDown[key];
        gThumbKeyWasDown[key] = down[key];
    }

    const ThumbValues old = CurrentThumbValues();
    ApplyPresses(pressed);
    const ThumbValues now = CurrentThumbValues();
    // A step against a limit, or Zero with all values at 0, ends here without a new pose, a write
    // or a beep.
    if (SameValues(now, old)) {
        return;
    }

    PoseBothHands();
    if (!ReplaceVertexBuffers(gHandRenderer.device, gLeftHandMesh, gRightHandMesh)) {
        SetThumbValues(old);
        PoseBothHands(); // the meshes agree again with the buffers that stay
        LogLine("Could not update the thumb position.");
        gPlatform.messageBeep(MB_ICONHAND);
        return;
    }
    const bool saved = SaveThumbSettings();
    LogLine("Thumb position changed: x=%.4f y=%.4f z=%.4f angle=%.1f", now.x, now.y, now.z,
            now.angle);
    SignalSaveResult(saved);
}
