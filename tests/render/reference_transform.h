#pragma once
#include "config/hand_settings.h"

// The hand's placement worked out on its own in double precision: the
// correction matrix K Rx Ry Rz T S, the VR core's vp x palm in front of it, and
// the pixel a mesh point lands on.

struct Matrix4d {
    double m[16];
};

Matrix4d Identity4d();
Matrix4d Multiply(const Matrix4d& l, const Matrix4d& r);
Matrix4d FromFloats(const float values[16]);

// Offset, then scale, then turns about Z, Y and X (degrees), then the palm's
// per-axis scale (the lengths of its first three columns) divided out.
Matrix4d ReferenceCorrection(const HandSettings& settings, const float palm[16]);

struct PixelPoint {
    double x, y; // pixel coordinates, y down
    double depth;
    double w;
};

// Where vp x palm x correction puts a mesh point in a width x height viewport.
PixelPoint ProjectToPixel(const float viewProj[16], const float palm[16],
                          const Matrix4d& correction, const float point[3], int width, int height);

// A palm transform: translation, then a turn about Z, then a per-axis scale.
void PalmMatrix(double turnZDegrees, const double scale[3], const double translation[3],
                float out[16]);

// The tests' view-projection: x and y in [-0.16, 0.16] across the viewport, a
// mild perspective, depth within (0, 1).
void TestViewProjection(float out[16]);
