#pragma once
#include "hands/hand_mesh.h"

#include <string>

// What a load from a written hand file must give: the file's mesh, with the
// rest pose a copy of its vertices.
void ExpectLoadedAs(const HandMesh& loaded, const HandMesh& source);

// True when nobody else holds the file open: an open that shares nothing succeeds.
bool NobodyHoldsOpen(const std::wstring& path);
