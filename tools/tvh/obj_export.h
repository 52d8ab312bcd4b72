#pragma once
#include "hands/hand_mesh.h"

#include <string>

// The mesh as Wavefront OBJ text that uses the material "hand" of `materialFile`,
// and that material file, whose map_Kd is `imageFile`. Every float is written
// so that it reads back to the same float; v is written as 1 - v, since OBJ
// counts v from the texture's last row (the image beside it stays as it is).
std::string EncodeObj(const HandMesh& mesh, const std::string& materialFile);
std::string EncodeObjMaterial(const std::string& imageFile);
