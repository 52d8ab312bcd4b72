/*
 * Words the messages about limits, counts and quoted text, and prints errors and warnings. The
 * builders return strings and print nothing; Fail and Warn write to standard error.
 */
#include "messages.h"

#include <cstdio>

std::string Capped(const std::string& text) {
    if (text.size() <= kMaxQuotedLength) {
        return text;
    }
    size_t end = kMaxQuotedLength;
    // text[end] is the first byte dropped. If it continues a character, the cut backs up to that
    // character's first byte, which is dropped too: a two-byte character at bytes 199 and 200
    // moves end from 200 to 199.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end; // never inside a UTF-8 character
    }
    return text.substr(0, end) + "...";
}

std::string FirstLineOf(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    // Stripping comes before Capped, which would otherwise have its "..." eaten here.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '.')) {
        line.pop_back();
    }
    return Capped(line);
}

std::string OverLimit(const char* what, uint64_t value, uint64_t limit) {
    return std::string(what) + " " + std::to_string(value) + " is over the limit of " +
           std::to_string(limit);
}

namespace {

// "373,760"
std::string Grouped(uint64_t value) {
    std::string digits = std::to_string(value);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: in "373760" at i = 3,
        // with three left.
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            grouped += ',';
        }
        grouped += digits[i];
    }
    return grouped;
}

} // namespace

std::string TooManyTriangles(uint64_t corners, uint64_t limit) {
    return Grouped(corners / 3) + " triangles (" + OverLimit("index count", corners, limit) +
           "); the limit is " + Grouped(limit / 3) +
           " triangles: reduce them with Blender's Decimate modifier";
}

std::string TooManyVertices(uint64_t vertices, uint64_t limit) {
    return OverLimit("vertex count", vertices, limit) +
           " (each corner with its own texture coordinate counts, so the UV map's seams add to "
           "what Blender shows): reduce them with Blender's Decimate modifier";
}

std::string Counted(uint64_t count, const char* singular, const char* plural) {
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "tvh: %s\n", message.c_str());
    return 1;
}

void Warn(const std::string& message) {
    std::fprintf(stderr, "tvh: warning: %s\n", message.c_str());
}
