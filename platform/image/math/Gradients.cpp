#include "platform/image/math/Gradients.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform::image::math {

namespace {

template <typename Ramp>
void fill(Vector4 color0, Vector4 color1, float* out, int count, double x0, double y, Ramp&& ramp) {
    for (int i = 0; i < count; ++i) {
        const float s = static_cast<float>(ramp(x0 + i + 0.5, y + 0.5));
        for (int c = 0; c < 4; ++c) out[4 * i + c] = color0[c] + s * (color1[c] - color0[c]);
    }
}

}  // namespace

void smoothLinearGradient(Point2 p0, Point2 p1, Vector4 color0, Vector4 color1, float* out, int count, double x0,
                          double y) {
    const double dx = p1.x - p0.x, dy = p1.y - p0.y, length2 = dx * dx + dy * dy;
    fill(color0, color1, out, count, x0, y, [&](double px, double py) {
        if (length2 == 0) return 1.0;
        const double t = std::clamp(((px - p0.x) * dx + (py - p0.y) * dy) / length2, 0.0, 1.0);
        return t * t * (3.0 - 2.0 * t);
    });
}

void radialGradient(Point2 c, double radius0, double radius1, Vector4 color0, Vector4 color1, float* out, int count,
                    double x0, double y) {
    // Squared distances certainly within radius0 or beyond radius1 of a ramp: there it is clamped
    // to 0 or 1 without hypot (within an ulp of the distance; the sum of squares within a few, far
    // inside the margins).
    const bool ramp = radius1 > radius0 && radius0 >= 0 && std::isfinite(radius1);
    const double within = ramp ? radius0 * radius0 * (1 - 1e-9) : -1.0;
    const double beyond = ramp ? radius1 * radius1 * (1 + 1e-9) : std::numeric_limits<double>::infinity();
    fill(color0, color1, out, count, x0, y, [&](double px, double py) {
        const double dx = px - c.x, dy = py - c.y;
        const double squared = dx * dx + dy * dy;
        if (squared < within) return 0.0;
        if (squared > beyond) return 1.0;
        const double d = std::hypot(dx, dy);
        if (radius1 == radius0) return d < radius0 ? 0.0 : 1.0;
        return std::clamp((d - radius0) / (radius1 - radius0), 0.0, 1.0);
    });
}

}  // namespace platform::image::math
