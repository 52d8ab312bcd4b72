#pragma once
#include "hands/hand_mesh.h"
#include "imported_mesh.h"

#include <string>
#include <vector>

// The bundled sample, a left hand in metres: x runs from the wrist to the
// fingertips, y out of the back of the hand, z across it towards the thumb. The
// palm is 0.09 long; the thumb lies where the DLL's thumb pose turns it (x past
// 0.04, z past 0.01, about the pivot x 0.055, y 0.045), the fingers outside it.
// Each part is an eight-sided tapered prism with its own 64 x 64 cell of the
// 256 x 256 texture; u runs along the part, v once around it.
inline constexpr int kSampleTextureSide = 256;
inline constexpr int kSampleCellSide = 64;
inline constexpr int kSampleCellMargin = 2; // texels kept clear of each cell's edge
inline constexpr int kSampleCellSpan = kSampleCellSide - 2 * kSampleCellMargin;
inline constexpr int kSamplePalmCell = 0;
inline constexpr int kSampleThumbCell = 1;  // three cells, root first
inline constexpr int kSampleFingerCell = 4; // three cells per finger, index finger first

void BuildSampleHandCorners(std::vector<Corner>& corners);

// Skin, lighter on the palm side, with knuckle and palm creases and nails.
void PaintSampleTexture(HandMesh& mesh);

// `tvh sample [FOLDER]`: writes "vesk_tl.tvh" (left) and "vesk_tr.tvh" (the left
// mirrored), the same bytes on every run, making the folder where it is missing;
// existing hand files are replaced only with `force`. Returns the exit status.
int RunSample(const std::string& folder, bool force);
