#pragma once

// Rounding shared by the automatic tools: to the nearest whole number, halves away from zero,
// and never -0 (a recipe stores what it is given).

#include <cmath>

namespace tessaly::autoRounding {

inline double rounded(double value) { return std::round(value) + 0.0; }

} // namespace tessaly::autoRounding
