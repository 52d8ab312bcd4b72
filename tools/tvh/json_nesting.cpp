/*
 * Scans JSON bytes once and keeps the highest count of open brackets, without checking that the
 * kinds match.
 */
#include "json_nesting.h"

size_t JsonNestingDepth(const uint8_t* text, size_t size) {
    size_t depth = 0;
    size_t deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < size; ++i) {
        uint8_t c = text[i];
        if (inString) {
            if (c == '\\') {
                // Skips the escaped byte, so an escaped quote does not end the string.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = ++depth > deepest ? depth : deepest;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}
