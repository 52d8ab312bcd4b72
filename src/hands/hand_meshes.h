#pragma once
#include "hands/hand_mesh.h"

#include <string>

// The two hands of the process, empty at load.
extern HandMesh gLeftHandMesh;  // "vesk_tl.tvh", side sign +1
extern HandMesh gRightHandMesh; // "vesk_tr.tvh", side sign -1

inline constexpr const wchar_t* kLeftHandFileName = L"vesk_tl.tvh";
inline constexpr const wchar_t* kRightHandFileName = L"vesk_tr.tvh";
inline constexpr float kLeftHandSide = 1.0f;
inline constexpr float kRightHandSide = -1.0f;

// Opens the file without denying other readers or writers and reads it into the
// mesh; false (logging nothing) for any rejection. The file is always closed.
bool LoadHandCache(const std::wstring& path, HandMesh& mesh);

// Poses the mesh's thumb from the four thumb values of the hand settings.
void PoseThumb(HandMesh& mesh, float side);

// Poses both hands, the left one first.
void PoseBothHands();

// Poses the two given meshes as the left and the right hand, the left one first.
void PoseHands(HandMesh& left, HandMesh& right);
