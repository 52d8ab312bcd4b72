#pragma once
#include <cstddef>

// True when every byte of [start, start + size) lies in committed memory that
// may be read (no guard page, not no-access).
bool IsReadable(const void* start, size_t size);
