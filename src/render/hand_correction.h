#pragma once

enum class HandSide { Left, Right };

// "left" or "right", as the log names the sides.
const char* HandSideName(HandSide side);

// Whether a side's palm lines have been written; set once, never cleared.
extern bool gPalmLogged[2];

// The matrix between the hand mesh and the native model-view-projection: the
// user's offset, scale and rotations, with the palm transform's per-axis scale
// divided out. 4x4, row by row, acting on column vectors. Logs the palm lines
// once per side; false (no matrix) when a palm axis has no length.
bool ComputeHandCorrection(const float palm[16], HandSide side, float correction[16]);
