#include "platform/image/math/TemperatureAndTint.h"

#include <algorithm>
#include <cmath>

namespace platform::image::math {

namespace {

constexpr double kTintPerUV = 3000.0;

constexpr Matrix3 kSRGBToXYZ{
    {{0.4124564, 0.3575761, 0.1804375}, {0.2126729, 0.7151522, 0.0721750}, {0.0193339, 0.1191920, 0.9503041}}};
constexpr Matrix3 kBradford{{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};

// Tristimulus values with Y = 1 of a CIE 1960 chromaticity.
std::array<double, 3> xyzOfUV(Point2 uv) {
    const double d = 2.0 * uv.x - 8.0 * uv.y + 4.0;
    const double x = 3.0 * uv.x / d, y = 2.0 * uv.y / d;
    return {x / y, 1.0, (1.0 - x - y) / y};
}

std::array<double, 3> coneResponse(Point2 whiteUV) { return multiply(kBradford, xyzOfUV(whiteUV)); }

}  // namespace

Point2 planckianUV(double kelvin) {
    const double t = std::clamp(kelvin, 1000.0, 15000.0), t2 = t * t;
    return {(0.860117757 + 1.54118254e-4 * t + 1.28641212e-7 * t2) / (1.0 + 8.42420235e-4 * t + 7.08145163e-7 * t2),
            (0.317398726 + 4.22806245e-5 * t + 4.20481691e-8 * t2) / (1.0 - 2.89741816e-5 * t + 1.61456053e-7 * t2)};
}

Point2 whitePointUV(double kelvin, double tint) {
    const double t = std::clamp(kelvin, 1000.0, 15000.0);
    const Point2 p = planckianUV(t);
    if (tint == 0) return p;
    const double h = 1e-3 * t;
    const Point2 a = planckianUV(t - h), b = planckianUV(t + h);
    // The locus runs towards lower u as T grows; (dv, -du) is its normal on the green side.
    double nu = b.y - a.y, nv = -(b.x - a.x);
    const double length = std::hypot(nu, nv);
    nu /= length;
    nv /= length;
    return {p.x + tint / kTintPerUV * nu, p.y + tint / kTintPerUV * nv};
}

Matrix3 temperatureAndTintMatrix(Point2 neutral, Point2 target) {
    const auto from = coneResponse(whitePointUV(neutral.x, neutral.y));
    const auto to = coneResponse(whitePointUV(target.x, target.y));
    Matrix3 scale{};
    for (int i = 0; i < 3; ++i) scale[i][i] = to[i] / from[i];
    const Matrix3 toCones = multiply(kBradford, kSRGBToXYZ);
    return multiply(*inverse(toCones), multiply(scale, toCones));
}

void applyColorMatrix3(const Matrix3& m, float* out, const float* in, int count) {
    float f[9];
    for (int i = 0; i < 9; ++i) f[i] = static_cast<float>(m[i / 3][i % 3]);
    for (int p = 0; p < count; ++p) {
        const float r = in[4 * p], g = in[4 * p + 1], b = in[4 * p + 2], a = in[4 * p + 3];
        out[4 * p] = f[0] * r + f[1] * g + f[2] * b;
        out[4 * p + 1] = f[3] * r + f[4] * g + f[5] * b;
        out[4 * p + 2] = f[6] * r + f[7] * g + f[8] * b;
        out[4 * p + 3] = a;
    }
}

}  // namespace platform::image::math
