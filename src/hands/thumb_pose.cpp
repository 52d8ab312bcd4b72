#include "hands/thumb_pose.h"

#include <cmath>

namespace {

constexpr float kZStart = 0.01f;
constexpr float kZSpan = 0.025f;
constexpr float kXStart = 0.04f;
constexpr float kXSpan = 0.04f;
constexpr float kPivotX = 0.055f;
constexpr float kPivotY = 0.045f;
constexpr float kPi = 3.1415927f;

float Ramp(float t) {
    t = (t < 1.0f) ? t : 1.0f;
    t = (t > 0.0f) ? t : 0.0f;
    return t;
}

} // namespace

float ThumbWeight(float x, float z, float side) {
    float a = Ramp((z * side - kZStart) / kZSpan);
    float b = Ramp((x - kXStart) / kXSpan);
    return ((3.0f - (a + a)) * (a * a)) * ((3.0f - (b + b)) * (b * b));
}

void PoseThumbWith(HandMesh& mesh, float side, float angleDegrees, float offsetX, float offsetY,
                   float offsetZ) {
    mesh.vertices.assign(mesh.restVertices.begin(), mesh.restVertices.end());
    float angle = angleDegrees * kPi / 180.0f;
    float c = std::cos(angle);
    float n = std::sin(angle);
    for (VertexPT& vertex : mesh.vertices) {
        float x = vertex.position[0];
        float y = vertex.position[1];
        float z = vertex.position[2];
        float w = ThumbWeight(x, z, side);
        if (w <= 0.0f) {
            continue;
        }
        float dx = x - kPivotX;
        float dy = y - kPivotY;
        float turnedX = (dx * c + kPivotX) - dy * n;
        float turnedY = (dx * n + kPivotY) + dy * c;
        vertex.position[0] = ((turnedX - x) + offsetX) * w + x;
        vertex.position[1] = ((turnedY - y) + offsetY) * w + y;
        vertex.position[2] = (offsetZ * side) * w + z;
    }
}
