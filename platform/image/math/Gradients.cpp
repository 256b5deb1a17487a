#include "platform/image/math/Gradients.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

namespace platform::image::math {

namespace {

template <typename Ramp>
void fill(PixelView out, long outX0, long outY0, Vector4 color0, Vector4 color1, Ramp&& ramp) {
    tbb::parallel_for(tbb::blocked_range<int>(0, out.height), [&](const tbb::blocked_range<int>& rows) {
        for (int j = rows.begin(); j != rows.end(); ++j) {
            float* o = out.row(j);
            const double y = static_cast<double>(outY0 + j) + 0.5;
            for (int i = 0; i < out.width; ++i) {
                const float s = static_cast<float>(ramp(static_cast<double>(outX0 + i) + 0.5, y));
                for (int c = 0; c < 4; ++c) o[4 * i + c] = color0[c] + s * (color1[c] - color0[c]);
            }
        }
    });
}

}  // namespace

void smoothLinearGradient(Point2 p0, Point2 p1, Vector4 color0, Vector4 color1, PixelView out, long outX0, long outY0) {
    const double dx = p1.x - p0.x, dy = p1.y - p0.y, length2 = dx * dx + dy * dy;
    fill(out, outX0, outY0, color0, color1, [&](double x, double y) {
        if (length2 == 0) return 1.0;
        const double t = std::clamp(((x - p0.x) * dx + (y - p0.y) * dy) / length2, 0.0, 1.0);
        return t * t * (3.0 - 2.0 * t);
    });
}

void radialGradient(Point2 c, double radius0, double radius1, Vector4 color0, Vector4 color1, PixelView out, long outX0,
                    long outY0) {
    fill(out, outX0, outY0, color0, color1, [&](double x, double y) {
        const double d = std::hypot(x - c.x, y - c.y);
        if (radius1 == radius0) return d < radius0 ? 0.0 : 1.0;
        return std::clamp((d - radius0) / (radius1 - radius0), 0.0, 1.0);
    });
}

}  // namespace platform::image::math
