#pragma once
#include "hands/hand_mesh.h"

#include <string>

// The mesh as Wavefront OBJ text that uses the material "hand" of `materialFile`,
// and that material file, whose map_Kd is `imageFile`. Every float is written
// with nine significant digits, so it reads back to the same float. OBJ counts
// v from the texture's last row: the image beside it must be flipped.
std::string EncodeObj(const HandMesh& mesh, const std::string& materialFile);
std::string EncodeObjMaterial(const std::string& imageFile);
