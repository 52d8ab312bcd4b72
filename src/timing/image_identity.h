#pragma once
#include <windows.h>

#include <cstdint>

// True when the loaded image is a PE32+ x86-64 image with this TimeDateStamp and
// SizeOfImage. Headers that point outside readable memory do not match.
bool ImageIdentityMatches(HMODULE image, uint32_t timeDateStamp, uint32_t sizeOfImage);
