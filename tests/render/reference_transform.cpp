/*
 * Works out in doubles where a mesh point should land on the screen, and builds float matrices for
 * use as input. Matrices are stored row by row and act on column vectors, so in a product the
 * right-hand factor applies first. ReferenceCorrection chains the hand settings with the inverse
 * of the palm's scale; ProjectToPixel puts the palm and the view-projection in front of that,
 * divides by w and maps the result to pixels.
 */
#include "reference_transform.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

double Radians(double degrees) {
    return degrees * kPi / 180.0;
}

} // namespace

Matrix4d Identity4d() {
    Matrix4d r = {};
    r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1;
    return r;
}

Matrix4d Multiply(const Matrix4d& l, const Matrix4d& r) {
    Matrix4d out = {};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            for (int k = 0; k < 4; ++k) {
                // Adds onto the zeros set above. The result is a separate matrix, so l and r may
                // be the same object.
                out.m[4 * i + j] += l.m[4 * i + k] * r.m[4 * k + j];
            }
        }
    }
    return out;
}

Matrix4d FromFloats(const float values[16]) {
    Matrix4d r;
    for (int i = 0; i < 16; ++i) {
        r.m[i] = values[i];
    }
    return r;
}

Matrix4d ReferenceCorrection(const HandSettings& s, const float palm[16]) {
    Matrix4d offsetScale = Identity4d(); // s (p + offset)
    // The translation column holds the offset already scaled. With Scale 2 and OffsetX 0.1, x = 1
    // becomes 2 * 1 + 0.2 = 2.2, the same as 2 * (1 + 0.1).
    offsetScale.m[0] = offsetScale.m[5] = offsetScale.m[10] = s.Scale;
    offsetScale.m[3] = double(s.Scale) * s.OffsetX;
    offsetScale.m[7] = double(s.Scale) * s.OffsetY;
    offsetScale.m[11] = double(s.Scale) * s.OffsetZ;

    double z = Radians(s.RotateZ), y = Radians(s.RotateY), x = Radians(s.RotateX);
    Matrix4d rz = Identity4d();
    rz.m[0] = std::cos(z), rz.m[1] = -std::sin(z), rz.m[4] = std::sin(z), rz.m[5] = std::cos(z);
    Matrix4d ry = Identity4d();
    // The sine signs are mirrored compared with the other two turns: a positive quarter turn about
    // Y takes +Z to +X.
    ry.m[0] = std::cos(y), ry.m[2] = std::sin(y), ry.m[8] = -std::sin(y), ry.m[10] = std::cos(y);
    Matrix4d rx = Identity4d();
    rx.m[5] = std::cos(x), rx.m[6] = -std::sin(x), rx.m[9] = std::sin(x), rx.m[10] = std::cos(x);

    Matrix4d inverseScale = Identity4d();
    for (int c = 0; c < 3; ++c) {
        // Column c lies at indices c, 4 + c and 8 + c. Its length must not be zero, since the next
        // statement divides by it; 5 * c is the diagonal element.
        double length = std::sqrt(double(palm[c]) * palm[c] + double(palm[4 + c]) * palm[4 + c] +
                                  double(palm[8 + c]) * palm[8 + c]);
        inverseScale.m[5 * c] = 1.0 / length;
    }
    return Multiply(inverseScale, Multiply(rx, Multiply(ry, Multiply(rz, offsetScale))));
}

PixelPoint ProjectToPixel(const float viewProj[16], const float palm[16],
                          const Matrix4d& correction, const float point[3], int width, int height) {
    Matrix4d full = Multiply(FromFloats(viewProj), Multiply(FromFloats(palm), correction));
    double p[4] = {point[0], point[1], point[2], 1};
    double clip[4] = {};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            clip[r] += full.m[4 * r + c] * p[c];
        }
    }
    PixelPoint out;
    out.w = clip[3];
    // Maps -1..1 to 0..width, and flips y because pixel rows run downwards. In a 16 x 16 viewport,
    // 0.5 on both axes gives x = 1.5 * 0.5 * 16 = 12 and y = 0.5 * 0.5 * 16 = 4. The divisor
    // clip[3] must not be zero.
    out.x = (clip[0] / clip[3] + 1) * 0.5 * width;
    out.y = (1 - clip[1] / clip[3]) * 0.5 * height;
    out.depth = clip[2] / clip[3];
    return out;
}

void PalmMatrix(double turnZDegrees, const double scale[3], const double translation[3],
                float out[16]) {
    double a = Radians(turnZDegrees);
    Matrix4d turn = Identity4d();
    turn.m[0] = std::cos(a), turn.m[1] = -std::sin(a), turn.m[4] = std::sin(a),
    turn.m[5] = std::cos(a);
    Matrix4d stretch = Identity4d();
    stretch.m[0] = scale[0], stretch.m[5] = scale[1], stretch.m[10] = scale[2];
    Matrix4d palm = Multiply(turn, stretch);
    // Written after the product, so the translation is neither turned nor stretched.
    palm.m[3] = translation[0], palm.m[7] = translation[1], palm.m[11] = translation[2];
    for (int i = 0; i < 16; ++i) {
        out[i] = float(palm.m[i]);
    }
}

void TestViewProjection(float out[16]) {
    // Row by row: x = 0.16 gives 0.16 / 0.16 = 1, the viewport's edge where w is 1. Depth is (0.5
    // z + 0.25) / (0.3 z + 1), so z = 0 gives 0.25.
    const float vp[16] = {
        1 / 0.16f, 0, 0, 0, 0, 1 / 0.16f, 0, 0, 0, 0, 0.5f, 0.25f, 0, 0, 0.3f, 1,
    };
    for (int i = 0; i < 16; ++i) {
        out[i] = vp[i];
    }
}
