#pragma once
#include "hands/hand_mesh.h"

#include <cstdint>
#include <string>

// The platform's side of the benchmark: a file path, the real loader, and the
// plain read that serves as the reference.

// A path for a scratch file of this benchmark run.
std::string ScratchFilePath();

bool WriteWholeFile(const std::string& path, const void* data, size_t size);
void RemoveFile(const std::string& path);

// Opens, reads size bytes into target and closes, as plainly as the platform allows
// with the same runtime streams the loader uses.
bool PlainRead(const std::string& path, void* target, size_t size);

// The library's loader on this platform.
bool LoadHand(const std::string& path, HandMesh& mesh);

// The pose of the library's entry on this platform, with these thumb values.
void PoseHand(HandMesh& mesh, float side, float angle, float x, float y, float z);

// Where the loader's name comes from, for the report.
const char* LoaderName();
