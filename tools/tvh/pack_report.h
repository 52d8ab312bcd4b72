#pragma once
#include "hand_geometry.h"
#include "hands/hand_mesh.h"
#include "imported_mesh.h"

#include <string>

// What the DLL will make of a packed hand: prints its bounds and the thumb
// pose's reach, and warns of what would draw it wrongly, each warning naming
// what to do (in tvh's options or in Blender).
void ReportHand(const std::string& meshPath, const std::string& outputPath,
                const GeometryOptions& geometry, const HandMesh& mesh);

// Warns of each object of the model that lies far from the one with the most
// triangles, the hand (Blender's startup cube left in the scene), by name and
// distance in metres after `scale`.
void WarnOfStrayParts(const std::string& meshPath, const ImportedMesh& imported, float scale);
