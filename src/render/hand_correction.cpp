/*
 * Builds the matrix that places the hand mesh in the palm's space. ComputeHandCorrection measures
 * the palm's axis lengths, logs them once per side, then multiplies the user's settings together
 * step by step, each new factor on the left. With column vectors the rightmost factor acts first,
 * so the order of the Multiply calls is the order in which a vertex is transformed, read from
 * first to last.
 */
#include "render/hand_correction.h"

#include "config/hand_settings.h"
#include "module/diagnostic_log.h"

#include <cmath>

bool gPalmLogged[2] = {false, false};

namespace {

constexpr float kMinPalmScale = 0.000001f;
constexpr float kPi = 3.1415927f;

struct Matrix4 {
    float m[16];
};

Matrix4 Identity() {
    Matrix4 r = {};
    r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0f;
    return r;
}

// Each element sums its four products from 0, in order.
Matrix4 Multiply(const Matrix4& l, const Matrix4& r) {
    Matrix4 out;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            sum = sum + l.m[4 * i + 0] * r.m[0 + j];
            sum = sum + l.m[4 * i + 1] * r.m[4 + j];
            sum = sum + l.m[4 * i + 2] * r.m[8 + j];
            sum = sum + l.m[4 * i + 3] * r.m[12 + j];
            out.m[4 * i + j] = sum;
        }
    }
    return out;
}

float Radians(float degrees) {
    return (degrees * kPi) / 180.0f;
}

// The rotation in the plane of axes a and b (rows and columns a and b).
Matrix4 PlaneRotation(float degrees, int a, int b) {
    float angle = Radians(degrees);
    float c = std::cos(angle);
    float s = std::sin(angle);
    Matrix4 r = Identity();
    r.m[4 * a + a] = c;
    r.m[4 * a + b] = -s;
    r.m[4 * b + a] = s;
    r.m[4 * b + b] = c;
    return r;
}

Matrix4 RotationZ(float degrees) {
    return PlaneRotation(degrees, 0, 1);
}

Matrix4 RotationY(float degrees) {
    return PlaneRotation(degrees, 2, 0);
}

Matrix4 RotationX(float degrees) {
    return PlaneRotation(degrees, 1, 2);
}

// The palm acts on column vectors, so the length of a column of its upper 3x3 part is the scale
// along that axis.
float ColumnLength(const float palm[16], int column) {
    float sum = 0.0f;
    sum = sum + palm[column] * palm[column];
    sum = sum + palm[4 + column] * palm[4 + column];
    sum = sum + palm[8 + column] * palm[8 + column];
    return std::sqrt(sum);
}

void LogPalmOnce(const float palm[16], HandSide side, const float scale[3]) {
    bool& logged = gPalmLogged[side == HandSide::Left ? 0 : 1];
    if (logged) {
        return;
    }
    logged = true;
    LogLine("%s palm transform scale=(%.5f, %.5f, %.5f)", HandSideName(side), scale[0], scale[1],
            scale[2]);
    for (int r = 0; r < 4; ++r) {
        LogLine("  [%.6f %.6f %.6f %.6f]", palm[4 * r], palm[4 * r + 1], palm[4 * r + 2],
                palm[4 * r + 3]);
    }
}

} // namespace

const char* HandSideName(HandSide side) {
    return side == HandSide::Left ? "left" : "right";
}

bool ComputeHandCorrection(const float palm[16], HandSide side, float correction[16]) {
    const float palmScale[3] = {ColumnLength(palm, 0), ColumnLength(palm, 1),
                                ColumnLength(palm, 2)};
    // Logged before the length check, so a palm that is rejected still shows up in the log.
    LogPalmOnce(palm, side, palmScale);
    // Guards the divisions below; on this return the caller's correction array is left unwritten.
    if (palmScale[0] <= kMinPalmScale || palmScale[1] <= kMinPalmScale ||
        palmScale[2] <= kMinPalmScale) {
        return false;
    }

    const HandSettings& settings = gHandSettings;
    const float s = settings.Scale;
    Matrix4 scale = Identity();
    scale.m[0] = scale.m[5] = scale.m[10] = s;
    Matrix4 translation = Identity();
    // Offsets are in unscaled mesh units: with Scale 2 and OffsetX 0.1, a vertex at x = 1 lands at
    // 2 * 1 + 0.2 = 2.2, which is 2 * (1 + 0.1).
    translation.m[3] = s * settings.OffsetX;
    translation.m[7] = s * settings.OffsetY;
    translation.m[11] = s * settings.OffsetZ;

    Matrix4 c = Multiply(translation, scale);
    // The rotations come after the translation, so they turn the offset along with the mesh: first
    // Z, then Y, then X.
    c = Multiply(RotationZ(settings.RotateZ), c);
    c = Multiply(RotationY(settings.RotateY), c);
    c = Multiply(RotationX(settings.RotateX), c);
    Matrix4 inversePalmScale = Identity();
    inversePalmScale.m[0] = 1.0f / palmScale[0];
    inversePalmScale.m[5] = 1.0f / palmScale[1];
    inversePalmScale.m[10] = 1.0f / palmScale[2];
    // Applied last, along the palm's own axes: a palm column of length 0.5 gives a factor of 2,
    // and the two cancel.
    c = Multiply(inversePalmScale, c);
    for (int i = 0; i < 16; ++i) {
        correction[i] = c.m[i];
    }
    return true;
}
