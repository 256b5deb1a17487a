#pragma once

// 3 x 3 matrices of doubles, row-major: colour conversions and plane homographies.

#include <array>
#include <optional>

namespace platform::image::math {

using Matrix3 = std::array<std::array<double, 3>, 3>;

Matrix3 multiply(const Matrix3& a, const Matrix3& b);
std::array<double, 3> multiply(const Matrix3& a, const std::array<double, 3>& v);
// Nothing for a singular (or non-finite) matrix.
std::optional<Matrix3> inverse(const Matrix3& m);

}  // namespace platform::image::math
