#pragma once
#include "imported_mesh.h"

#include <string>

// Reads every face of a Wavefront OBJ file, each polygon split into a fan of
// triangles; the texture is the map_Kd of the first face's material.
bool ImportObj(const std::string& path, ImportedMesh& mesh, std::string& error);
