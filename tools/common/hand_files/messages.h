#pragma once
#include <cstdint>
#include <string>

// How many characters of a library's message (or of a name from a file) tvh shows.
inline constexpr size_t kMaxQuotedLength = 200;

// What to do in Blender about a mesh without texture coordinates.
inline constexpr const char* kNoUvAdvice =
    "in Blender, unwrap the mesh (UV > Smart UV Project) or tick the exporter's UVs option "
    "(glTF: Data > Mesh > UVs; OBJ: UV Coordinates)";

// The text cut to kMaxQuotedLength characters, "..." marking the cut.
std::string Capped(const std::string& text);

// The first line of a library's (possibly multi-line) message, without the
// trailing full stop, cut to kMaxQuotedLength, so that every error of tvh stays
// on one readable line.
std::string FirstLineOf(const std::string& text);

// "vertex count 100001 is over the limit of 100000"
std::string OverLimit(const char* what, uint64_t value, uint64_t limit);

// The index limit as Blender counts: "373,760 triangles (index count 1121280 is
// over the limit of 1000000); the limit is 333,333 triangles: reduce them with
// Blender's Decimate modifier"
std::string TooManyTriangles(uint64_t corners, uint64_t limit);

// The vertex limit, with a word on why Blender shows fewer vertices.
std::string TooManyVertices(uint64_t vertices, uint64_t limit);

// "1 vertex", "3 vertices"
std::string Counted(uint64_t count, const char* singular, const char* plural);

// Prints "tvh: message" on standard error; returns 1, the exit status of a failure.
int Fail(const std::string& message);

// Prints "tvh: warning: message" on standard error.
void Warn(const std::string& message);
