#pragma once
#include "imported_mesh.h"

#include <functional>
#include <string>

// Reads every face of a Wavefront OBJ file, each polygon split into triangles;
// the texture is the map_Kd that the kept faces' materials share, its -s and -o
// options applied to their texture coordinates.
bool ImportObj(const std::string& path, const ImportOptions& options, ImportedMesh& mesh,
               std::string& error);

// Gives the text of a material library named in the OBJ (its name as the file
// writes it, quotes and backslashes already turned into a plain relative path).
using MaterialLibrarySource = std::function<bool(const std::string& name, std::string& text)>;

// The same on the OBJ's text: `name` names it in messages, `folder` is where
// the textures its materials name lie.
bool ImportObjText(const std::string& text, const std::string& name, const std::string& folder,
                   const MaterialLibrarySource& libraries, const ImportOptions& options,
                   ImportedMesh& mesh, std::string& error);

// A file name as an OBJ or MTL writes it: quotes taken off, backslashes made
// slashes, a leading "./" dropped.
std::string PlainFileName(const std::string& written);
