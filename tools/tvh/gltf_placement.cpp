/*
 * Turns a glTF node's transform into a matrix, chains it below its parent's and applies the result
 * to mesh positions. LocalPlacement reads one node, Compose folds it into the placement of its
 * ancestors, and Place and TurnsInsideOut use the combined result. The identity flag travels with
 * each matrix, so positions under untransformed nodes pass through with no arithmetic.
 */
#include "gltf_placement.h"

#include <tiny_gltf.h>

#include <cmath>

namespace {

// Element (row, column) sits at column * 4 + row, so this is a times b: a point goes through b
// first, then a.
Matrix Multiply(const Matrix& a, const Matrix& b) {
    Matrix result{};
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) {
                sum += a[k * 4 + row] * b[column * 4 + k];
            }
            result[column * 4 + row] = sum;
        }
    }
    return result;
}

} // namespace

bool LocalPlacement(const tinygltf::Node& node, int index, Placement& local, std::string& problem) {
    std::string name = "node " + std::to_string(index);
    // A matrix takes precedence: when it is present, translation, rotation and scale are not read.
    // Each failure in this function returns before local is written.
    if (!node.matrix.empty()) {
        if (node.matrix.size() != 16) {
            problem = name + " has a matrix that is not 16 numbers";
            return false;
        }
        std::copy(node.matrix.begin(), node.matrix.end(), local.matrix.begin());
        local.identity = local.matrix == kIdentity;
        return true;
    }
    if ((!node.translation.empty() && node.translation.size() != 3) ||
        (!node.rotation.empty() && node.rotation.size() != 4) ||
        (!node.scale.empty() && node.scale.size() != 3)) {
        problem = name + " has a translation, rotation or scale of the wrong length";
        return false;
    }
    Matrix m = kIdentity;
    if (!node.rotation.empty()) {
        double x = node.rotation[0], y = node.rotation[1], z = node.rotation[2];
        double w = node.rotation[3];
        // A rotation that is not a unit quaternion would also scale the mesh.
        double length = std::sqrt(x * x + y * y + z * z + w * w);
        if (!std::isfinite(length) || length < 1e-12) {
            problem = name + " has a rotation of zero length or of numbers that are not finite";
            return false;
        }
        x /= length, y /= length, z /= length, w /= length;
        m = {1 - 2 * (y * y + z * z),
             2 * (x * y + z * w),
             2 * (x * z - y * w),
             0,
             2 * (x * y - z * w),
             1 - 2 * (x * x + z * z),
             2 * (y * z + x * w),
             0,
             2 * (x * z + y * w),
             2 * (y * z - x * w),
             1 - 2 * (x * x + y * y),
             0,
             0,
             0,
             0,
             1};
    }
    // Scaling whole columns gives rotation times scale, so the scale acts before the turn. The
    // translation goes in afterwards and stays unscaled.
    if (!node.scale.empty()) {
        for (int column = 0; column < 3; ++column) {
            for (int row = 0; row < 3; ++row) {
                m[column * 4 + row] *= node.scale[column];
            }
        }
    }
    if (!node.translation.empty()) {
        m[12] = node.translation[0];
        m[13] = node.translation[1];
        m[14] = node.translation[2];
    }
    local.matrix = m;
    local.identity = m == kIdentity;
    return true;
}

void Place(const Placement& placement, float position[3]) {
    if (placement.identity) {
        return;
    }
    const Matrix& m = placement.matrix;
    // Copied first, because the loop overwrites position while later rows still need the old
    // values.
    double x = position[0], y = position[1], z = position[2];
    for (int row = 0; row < 3; ++row) {
        position[row] =
            static_cast<float>(m[row] * x + m[4 + row] * y + m[8 + row] * z + m[12 + row]);
    }
}

// The translation plays no part; a scale of (-1, 1, 1) gives a determinant of -1 and so mirrors.
bool TurnsInsideOut(const Placement& placement) {
    const Matrix& m = placement.matrix;
    double determinant = m[0] * (m[5] * m[10] - m[9] * m[6]) - m[4] * (m[1] * m[10] - m[9] * m[2]) +
                         m[8] * (m[1] * m[6] - m[5] * m[2]);
    return !placement.identity && determinant < 0.0;
}

Placement Compose(const Placement& parent, const Placement& local) {
    if (local.identity) {
        return parent;
    }
    // The flag is false even if the product happens to be the identity, as for a move of +1 under
    // a move of -1.
    return {Multiply(parent.matrix, local.matrix), false};
}
