/*
 * Turns a flat list of triangle corners into an indexed hand mesh. The axis choice that ParseAxes
 * reads goes into the options, and BuildHandGeometry passes each corner through Reshape with them,
 * then gives equal results one shared vertex. The same options decide through TurnsInsideOut
 * whether the triangles' winding must be reversed. CenterHand can afterwards shift the finished
 * mesh; like the build, it leaves restVertices equal to vertices.
 */
#include "hand_geometry.h"

#include "hands/hand_cache.h"
#include "messages.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace {

// Position and texture coordinates as raw bits: corners merge only when all five values are equal,
// so near misses and UV seams stay separate vertices.
struct VertexKey {
    uint32_t bits[5];
    bool operator==(const VertexKey& other) const {
        return std::memcmp(bits, other.bits, sizeof bits) == 0;
    }
};

// Multiplying after each word makes their order count. A collision costs only time, since
// operator== decides.
struct VertexKeyHash {
    size_t operator()(const VertexKey& key) const {
        uint64_t hash = 1469598103934665603ull;
        for (uint32_t word : key.bits) {
            hash = (hash ^ word) * 1099511628211ull;
        }
        return static_cast<size_t>(hash);
    }
};

// -0 and +0 are the same place.
uint32_t KeyBits(float value) {
    // Adding +0 turns -0 into +0 and changes no other finite value. Only the key is affected; the
    // stored vertex keeps the sign of its first corner.
    value += 0.0f;
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

VertexKey KeyOf(const VertexPT& vertex) {
    return {{KeyBits(vertex.position[0]), KeyBits(vertex.position[1]), KeyBits(vertex.position[2]),
             KeyBits(vertex.uv[0]), KeyBits(vertex.uv[1])}};
}

// True when the options reflect the model, which would leave its triangles facing inwards. For
// x,z,-y the axes are 0,2,1 with one inversion, and the one minus sign cancels it: no reflection.
// Adding mirror makes it one.
bool TurnsInsideOut(const GeometryOptions& options) {
    // A signed permutation's determinant: the sign of the permutation times the signs.
    int inversions = 0;
    for (int i = 0; i < 3; ++i) {
        for (int j = i + 1; j < 3; ++j) {
            inversions += options.axis[i] > options.axis[j] ? 1 : 0;
        }
    }
    float determinant = (inversions % 2 == 0 ? 1.0f : -1.0f) * options.axisSign[0] *
                        options.axisSign[1] * options.axisSign[2];
    return (determinant < 0.0f) != options.mirror;
}

// axis[i] names the input axis that feeds output axis i. Mirroring comes last and negates the
// output z: with x,z,-y, the position (1, 2, 3) becomes (1, 3, -2), and mirrored (1, 3, 2).
VertexPT Reshape(const Corner& corner, const GeometryOptions& options) {
    VertexPT vertex;
    for (int i = 0; i < 3; ++i) {
        float value = corner.position[options.axis[i]];
        vertex.position[i] = options.axisSign[i] < 0.0f ? -value : value;
        if (options.scale != 1.0f) {
            vertex.position[i] *= options.scale;
        }
    }
    if (options.mirror) {
        vertex.position[2] = -vertex.position[2];
    }
    vertex.uv[0] = corner.uv[0];
    vertex.uv[1] = corner.uv[1];
    return vertex;
}

} // namespace

bool IsFinite(const VertexPT& vertex) {
    return std::isfinite(vertex.position[0]) && std::isfinite(vertex.position[1]) &&
           std::isfinite(vertex.position[2]) && std::isfinite(vertex.uv[0]) &&
           std::isfinite(vertex.uv[1]);
}

// Takes exactly three axis letters in either case, each with an optional sign, separated by commas
// without spaces. "x,z,-y" gives axes 0,2,1 and signs 1,1,-1. The work is done on a copy, so
// refused text leaves the options unchanged.
bool ParseAxes(const std::string& text, GeometryOptions& options) {
    GeometryOptions parsed = options;
    bool used[3] = {false, false, false};
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        float sign = 1.0f;
        if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
            sign = text[at] == '-' ? -1.0f : 1.0f;
            ++at;
        }
        if (at >= text.size()) {
            return false;
        }
        char name = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at++])));
        // Refusing a repeated letter keeps the axes a permutation, which the inversion count in
        // TurnsInsideOut relies on.
        if (name < 'x' || name > 'z' || used[name - 'x']) {
            return false;
        }
        used[name - 'x'] = true;
        parsed.axis[i] = name - 'x';
        parsed.axisSign[i] = sign;
        if (i < 2 && (at >= text.size() || text[at++] != ',')) {
            return false;
        }
    }
    if (at != text.size()) {
        return false;
    }
    options = parsed;
    return true;
}

// Builds into local vectors and moves them into the mesh at the end, so a failure leaves the mesh
// as it was.
bool BuildHandGeometry(const std::vector<Corner>& corners, const GeometryOptions& options,
                       HandMesh& mesh, std::string& problem) {
    if (corners.empty()) {
        problem = "has no triangles";
        return false;
    }
    if (corners.size() % 3 != 0) {
        problem = "has an incomplete triangle";
        return false;
    }
    // Each corner becomes one index, so this limit can be checked before any work.
    if (corners.size() > kMaxHandIndices) {
        problem = TooManyTriangles(corners.size(), kMaxHandIndices);
        return false;
    }
    std::vector<VertexPT> vertices;
    std::vector<uint32_t> indices;
    indices.reserve(corners.size());
    std::unordered_map<VertexKey, uint32_t, VertexKeyHash> known;
    // The winding is turned before the vertices are numbered, so that the vertices
    // stay in order of first use and a file tvh wrote packs back to itself.
    bool reverse = TurnsInsideOut(options);
    for (size_t i = 0; i < corners.size(); ++i) {
        size_t inTriangle = i % 3;
        // Reversing swaps the second and third corner and keeps the first: i = 3, 4, 5 reads
        // corners 3, 5, 4.
        const Corner& corner =
            corners[reverse && inTriangle > 0 ? i - inTriangle + 3 - inTriangle : i];
        VertexPT vertex = Reshape(corner, options);
        // Checked after reshaping, so that a value the scale pushes to infinity is caught as well.
        if (!IsFinite(vertex)) {
            problem = "a vertex position or texture coordinate is not a finite number";
            return false;
        }
        // The next free number is used only if the key is new; otherwise the existing entry keeps
        // its own. Two triangles sharing an edge give six indices but four vertices.
        auto [place, added] =
            known.try_emplace(KeyOf(vertex), static_cast<uint32_t>(vertices.size()));
        if (added) {
            vertices.push_back(vertex);
        }
        indices.push_back(place->second);
    }
    // The vertex count is known only once equal corners have been merged.
    if (vertices.size() > kMaxHandVertices) {
        problem = TooManyVertices(vertices.size(), kMaxHandVertices);
        return false;
    }
    mesh.vertices = std::move(vertices);
    mesh.restVertices = mesh.vertices;
    mesh.indices = std::move(indices);
    return true;
}

// Needs at least one vertex, since the bounds start from the first. The move is handed back to the
// caller.
void CenterHand(HandMesh& mesh, float move[3]) {
    float low[3], high[3];
    for (int k = 0; k < 3; ++k) {
        low[k] = high[k] = mesh.vertices[0].position[k];
    }
    for (const VertexPT& vertex : mesh.vertices) {
        for (int k = 0; k < 3; ++k) {
            low[k] = std::fmin(low[k], vertex.position[k]);
            high[k] = std::fmax(high[k], vertex.position[k]);
        }
    }
    // The lowest x goes to 0, while y and z are centred on 0: x from 0.1 to 0.3 moves by -0.1, y
    // from 0 to 0.04 by -0.02.
    move[0] = -low[0];
    move[1] = -(low[1] + high[1]) / 2.0f;
    move[2] = -(low[2] + high[2]) / 2.0f;
    for (VertexPT& vertex : mesh.vertices) {
        for (int k = 0; k < 3; ++k) {
            vertex.position[k] += move[k];
        }
    }
    mesh.restVertices = mesh.vertices;
}
