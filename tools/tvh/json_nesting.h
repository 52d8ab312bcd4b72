#pragma once
#include <cstddef>
#include <cstdint>

// The deepest nesting of arrays and objects in JSON text (strings skipped). The
// glTF library's parser recurses once per level, so deep text is measured first.
size_t JsonNestingDepth(const uint8_t* text, size_t size);
