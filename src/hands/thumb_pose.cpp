#include "hands/thumb_pose.h"

#include <cmath>
#include <emmintrin.h>

namespace {

constexpr float kZStart = 0.01f;
constexpr float kZSpan = 0.025f;
constexpr float kXStart = 0.04f;
constexpr float kXSpan = 0.04f;
constexpr float kPivotX = 0.055f;
constexpr float kPivotY = 0.045f;
constexpr float kPi = 3.1415927f;

// minss and maxss are (t < 1) ? t : 1 and then (t > 0) ? t : 0 exactly, NaN
// included, and take no branch that a mesh in random order would mispredict.
float Ramp(float t) {
    __m128 clamped = _mm_min_ss(_mm_set_ss(t), _mm_set_ss(1.0f));
    return _mm_cvtss_f32(_mm_max_ss(clamped, _mm_setzero_ps()));
}

float Weight(float x, float z, float side) {
    float a = Ramp((z * side - kZStart) / kZSpan);
    float b = Ramp((x - kXStart) / kXSpan);
    return ((3.0f - (a + a)) * (a * a)) * ((3.0f - (b + b)) * (b * b));
}

// The values of one call, once as scalars and once in every lane.
struct Turn {
    float side, c, n, offsetX, offsetY, shiftZ;
    __m128 side4, c4, n4, offsetX4, offsetY4, shiftZ4;
};

void PoseOne(const VertexPT& rest, VertexPT& out, const Turn& t) {
    out = rest;
    float x = rest.position[0];
    float y = rest.position[1];
    float z = rest.position[2];
    float w = Weight(x, z, t.side);
    if (w <= 0.0f) {
        return;
    }
    float dx = x - kPivotX;
    float dy = y - kPivotY;
    float turnedX = (dx * t.c + kPivotX) - dy * t.n;
    float turnedY = (dx * t.n + kPivotY) + dy * t.c;
    out.position[0] = ((turnedX - x) + t.offsetX) * w + x;
    out.position[1] = ((turnedY - y) + t.offsetY) * w + y;
    out.position[2] = t.shiftZ * w + z;
}

// Lanes i and j of a, then lanes k and l of b.
template <int i, int j, int k, int l> __m128 Pick(__m128 a, __m128 b) {
    return _mm_shuffle_ps(a, b, _MM_SHUFFLE(l, k, j, i));
}

__m128 Ramp4(__m128 t) {
    return _mm_max_ps(_mm_min_ps(t, _mm_set1_ps(1.0f)), _mm_setzero_ps());
}

__m128 Smooth4(__m128 t) {
    return _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(3.0f), _mm_add_ps(t, t)), _mm_mul_ps(t, t));
}

__m128 Select4(__m128 mask, __m128 yes, __m128 no) {
    return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

// Four vertices (20 floats) at once: each lane goes through the operations of
// PoseOne in the same order, so the results are the same bits.
void PoseFour(const float* in, float* out, const Turn& t) {
    __m128 r0 = _mm_loadu_ps(in);      // x0 y0 z0 u0
    __m128 r1 = _mm_loadu_ps(in + 4);  // v0 x1 y1 z1
    __m128 r2 = _mm_loadu_ps(in + 8);  // u1 v1 x2 y2
    __m128 r3 = _mm_loadu_ps(in + 12); // z2 u2 v2 x3
    __m128 r4 = _mm_loadu_ps(in + 16); // y3 z3 u3 v3
    __m128 x = Pick<0, 2, 0, 2>(Pick<0, 0, 1, 1>(r0, r1), Pick<2, 2, 3, 3>(r2, r3));
    __m128 y = Pick<0, 2, 0, 2>(Pick<1, 1, 2, 2>(r0, r1), Pick<3, 3, 0, 0>(r2, r4));
    __m128 z = Pick<0, 2, 0, 2>(Pick<2, 2, 3, 3>(r0, r1), Pick<0, 0, 1, 1>(r3, r4));

    __m128 a =
        _mm_div_ps(_mm_sub_ps(_mm_mul_ps(z, t.side4), _mm_set1_ps(kZStart)), _mm_set1_ps(kZSpan));
    __m128 b = _mm_div_ps(_mm_sub_ps(x, _mm_set1_ps(kXStart)), _mm_set1_ps(kXSpan));
    __m128 w = _mm_mul_ps(Smooth4(Ramp4(a)), Smooth4(Ramp4(b)));
    __m128 moves = _mm_cmpnle_ps(w, _mm_setzero_ps());

    __m128 dx = _mm_sub_ps(x, _mm_set1_ps(kPivotX));
    __m128 dy = _mm_sub_ps(y, _mm_set1_ps(kPivotY));
    __m128 turnedX =
        _mm_sub_ps(_mm_add_ps(_mm_mul_ps(dx, t.c4), _mm_set1_ps(kPivotX)), _mm_mul_ps(dy, t.n4));
    __m128 turnedY =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, t.n4), _mm_set1_ps(kPivotY)), _mm_mul_ps(dy, t.c4));
    __m128 newX = _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_sub_ps(turnedX, x), t.offsetX4), w), x);
    __m128 newY = _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_sub_ps(turnedY, y), t.offsetY4), w), y);
    __m128 newZ = _mm_add_ps(_mm_mul_ps(t.shiftZ4, w), z);
    x = Select4(moves, newX, x);
    y = Select4(moves, newY, y);
    z = Select4(moves, newZ, z);

    _mm_storeu_ps(out, Pick<0, 2, 0, 2>(Pick<0, 0, 0, 0>(x, y), Pick<0, 0, 3, 3>(z, r0)));
    _mm_storeu_ps(out + 4, Pick<0, 2, 0, 2>(Pick<0, 0, 1, 1>(r1, x), Pick<1, 1, 1, 1>(y, z)));
    _mm_storeu_ps(out + 8, Pick<0, 1, 0, 2>(r2, Pick<2, 2, 2, 2>(x, y)));
    _mm_storeu_ps(out + 12, Pick<0, 2, 0, 2>(Pick<2, 2, 1, 1>(z, r3), Pick<2, 2, 3, 3>(r3, x)));
    _mm_storeu_ps(out + 16, Pick<0, 2, 2, 3>(Pick<3, 3, 3, 3>(y, z), r4));
}

} // namespace

float ThumbWeight(float x, float z, float side) {
    return Weight(x, z, side);
}

void PoseThumbWith(HandMesh& mesh, float side, float angleDegrees, float offsetX, float offsetY,
                   float offsetZ) {
    const std::vector<VertexPT>& rest = mesh.restVertices;
    float angle = angleDegrees * kPi / 180.0f;
    float c = std::cos(angle);
    float n = std::sin(angle);
    float shiftZ = offsetZ * side;
    const Turn turn{side,
                    c,
                    n,
                    offsetX,
                    offsetY,
                    shiftZ,
                    _mm_set1_ps(side),
                    _mm_set1_ps(c),
                    _mm_set1_ps(n),
                    _mm_set1_ps(offsetX),
                    _mm_set1_ps(offsetY),
                    _mm_set1_ps(shiftZ)};
    // Restore and pose in one pass: every vertex is written from its rest copy.
    // Same length as the rest copy after a load, so this allocates nothing.
    mesh.vertices.resize(rest.size());
    const size_t count = rest.size();
    const float* in = reinterpret_cast<const float*>(rest.data());
    float* out = reinterpret_cast<float*>(mesh.vertices.data());
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        PoseFour(in + 5 * i, out + 5 * i, turn);
    }
    for (; i < count; ++i) {
        PoseOne(rest[i], mesh.vertices[i], turn);
    }
}
