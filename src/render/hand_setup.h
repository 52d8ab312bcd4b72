#pragma once
#include "hands/hand_mesh.h"

// The steps that the initialisation and live tuning's reload both take.

// Loads "vesk_tl.tvh" into left and, only if that worked, "vesk_tr.tvh" into right.
bool LoadHandFiles(HandMesh& left, HandMesh& right);

// Logs the hand settings in use after the lead text, in the initialisation's format.
void LogHandSettings(const char* lead);
