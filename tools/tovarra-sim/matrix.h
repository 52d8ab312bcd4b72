#pragma once
#include <cmath>

// 4x4 matrices as the VR core hands them over: 16 floats row by row, acting on
// column vectors (a translation in elements 3, 7 and 11).
struct Matrix {
    float m[16];
};

inline Matrix Identity() {
    return Matrix{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
}

inline Matrix Multiply(const Matrix& a, const Matrix& b) {
    Matrix r{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) {
                sum += a.m[4 * i + k] * b.m[4 * k + j];
            }
            r.m[4 * i + j] = sum;
        }
    }
    return r;
}

inline Matrix Translation(float x, float y, float z) {
    Matrix r = Identity();
    r.m[3] = x;
    r.m[7] = y;
    r.m[11] = z;
    return r;
}

inline Matrix Scaling(float x, float y, float z) {
    Matrix r = Identity();
    r.m[0] = x;
    r.m[5] = y;
    r.m[10] = z;
    return r;
}

inline Matrix RotationX(float degrees) {
    float a = degrees * 3.14159265f / 180.0f, c = std::cos(a), s = std::sin(a);
    return Matrix{{1, 0, 0, 0, 0, c, -s, 0, 0, s, c, 0, 0, 0, 0, 1}};
}

inline Matrix RotationY(float degrees) {
    float a = degrees * 3.14159265f / 180.0f, c = std::cos(a), s = std::sin(a);
    return Matrix{{c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, 0, 0, 0, 0, 1}};
}

// Right-handed perspective looking down -z, depth 0 at the near plane and 1 at
// the far plane (Direct3D clip space).
inline Matrix Perspective(float verticalFovDegrees, float aspect, float nearZ, float farZ) {
    float f = 1.0f / std::tan(verticalFovDegrees * 3.14159265f / 360.0f);
    return Matrix{{f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, farZ / (nearZ - farZ),
                   nearZ * farZ / (nearZ - farZ), 0, 0, -1, 0}};
}
