#pragma once

// The logical thumb keys, in the order they are read and applied.
enum ThumbKey {
    kThumbLeft,
    kThumbRight,
    kThumbDown,
    kThumbUp,
    kThumbMinus,
    kThumbPlus,
    kThumbZero
};
inline constexpr int kThumbKeyCount = 7;

// Whether each logical key was down at the previous poll; all false at load.
extern bool gThumbKeyWasDown[kThumbKeyCount];

inline constexpr float kThumbStep = 0.0025f;

// Moves the thumb on new key presses: re-poses both meshes, replaces their
// vertex buffers, saves the four thumb values, logs and beeps (a save that
// failed adds one line and the error beep). A change that cannot reach the GPU
// is undone and sounds the error beep. Render thread only.
void PollThumbHotkeys();
