/*
 * Plain 3 x 3 arithmetic in doubles: products with a matrix or a column vector, and a closed-form
 * inverse.
 */
#include "platform/image/math/Matrix3.h"

#include <cmath>

namespace platform::image::math {

// The product applies b first, then a. It accumulates into a zeroed local, so the result may be
// assigned back to either argument.
Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
    Matrix3 m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) m[i][j] += a[i][k] * b[k][j];
    return m;
}

// No division by the third component takes place, so a projective result is still homogeneous.
std::array<double, 3> multiply(const Matrix3& a, const std::array<double, 3>& v) {
    return {a[0][0] * v[0] + a[0][1] * v[1] + a[0][2] * v[2], a[1][0] * v[0] + a[1][1] * v[1] + a[1][2] * v[2],
            a[2][0] * v[0] + a[2][1] * v[1] + a[2][2] * v[2]};
}

// Adjugate over determinant: for diag(2, 4, 1) the determinant is 8 and r[0][0] is 4 / 8 = 0.5.
std::optional<Matrix3> inverse(const Matrix3& m) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    // NaN compares unequal to zero, hence the separate finite test. Only an exact zero is refused;
    // a nearly singular matrix yields very large entries.
    if (!std::isfinite(det) || det == 0) return std::nullopt;
    Matrix3 r{};
    // Cofactors are transposed, with their signs folded into the order of the subtractions.
    r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return r;
}

}  // namespace platform::image::math
