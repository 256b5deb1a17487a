/*
 * Converts between (kelvin, tint) and chromaticity, and turns a pair of whites into a linear-sRGB
 * matrix. Going forward, a temperature picks a point on the tabulated locus, tint moves it along
 * the isotherm, and a constant daylight offset is added. Going back, the offset is removed first,
 * then the bracketing isotherms are searched and the position between them refined. Both
 * directions share the same interpolation, so that they agree with each other. The constant offset
 * and matrices are computed on first use and kept.
 */
#include "platform/image/math/TemperatureAndTint.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace platform::image::math {

namespace {

// A row's mired is 1,000,000 / kelvin (10,000 K is 100) and its slope is dv/du. Rows must stay in
// rising mired, because the searches walk them in order.
struct Isotherm {
    double mired;
    double u;
    double v;
    double slope;
};

// Robertson (1968): points of the Planckian locus in CIE 1960 uv with the slopes of their isotherms.
constexpr Isotherm isotherms[] = {
    {0, 0.18006, 0.26352, -0.24341},   {10, 0.18066, 0.26589, -0.25479},  {20, 0.18133, 0.26846, -0.26876},
    {30, 0.18208, 0.27119, -0.28539},  {40, 0.18293, 0.27407, -0.30470},  {50, 0.18388, 0.27709, -0.32675},
    {60, 0.18494, 0.28021, -0.35156},  {70, 0.18611, 0.28342, -0.37915},  {80, 0.18740, 0.28668, -0.40955},
    {90, 0.18880, 0.28997, -0.44278},  {100, 0.19032, 0.29326, -0.47888}, {125, 0.19462, 0.30141, -0.58204},
    {150, 0.19962, 0.30921, -0.70471}, {175, 0.20525, 0.31647, -0.84901}, {200, 0.21142, 0.32312, -1.0182},
    {225, 0.21807, 0.32909, -1.2168},  {250, 0.22511, 0.33439, -1.4512},  {275, 0.23247, 0.33904, -1.7298},
    {300, 0.24010, 0.34308, -2.0637},  {325, 0.24792, 0.34655, -2.4681},  {350, 0.25591, 0.34951, -2.9641},
    {375, 0.26400, 0.35200, -3.5814},  {400, 0.27218, 0.35407, -4.3633},  {425, 0.28039, 0.35577, -5.3762},
    {450, 0.28863, 0.35714, -6.7262},  {475, 0.29685, 0.35823, -8.5955},  {500, 0.30505, 0.35907, -11.324},
    {525, 0.31320, 0.35968, -15.628},  {550, 0.32129, 0.36011, -23.325},  {575, 0.32931, 0.36038, -40.770},
    {600, 0.33724, 0.36051, -116.45},
};
constexpr int isothermCount = static_cast<int>(std::size(isotherms));

// One uv offset of 1/3000 across the locus is one unit of tint; green (above the locus) is positive.
constexpr double tintScale = -3000.0;

struct LocusPoint {
    double u, v, du, dv; // point and unit isotherm direction
};

// Blends the unit directions of the two isotherms rather than their slopes, which grow too steeply
// towards the table's end (-40.770 to -116.45 in the last step) to interpolate evenly. The blend
// is shorter than 1, hence the final division. index + 1 must be a valid row.
LocusPoint locusAt(int index, double fraction) {
    const Isotherm& a = isotherms[index];
    const Isotherm& b = isotherms[index + 1];
    const double la = std::sqrt(1 + a.slope * a.slope);
    const double lb = std::sqrt(1 + b.slope * b.slope);
    double du = (1 - fraction) / la + fraction / lb;
    double dv = (1 - fraction) * a.slope / la + fraction * b.slope / lb;
    const double length = std::hypot(du, dv);
    return {a.u + fraction * (b.u - a.u), a.v + fraction * (b.v - a.v), du / length, dv / length};
}

LocusPoint locusAtKelvin(double kelvin) {
    // The floor of 1 K keeps zero and negative temperatures from dividing badly; the clamp then
    // holds them at the last row, 600 mired.
    const double mired = std::clamp(1.0e6 / std::max(kelvin, 1.0), 0.0, isotherms[isothermCount - 1].mired);
    int index = 0;
    while (index < isothermCount - 2 && isotherms[index + 1].mired < mired) ++index;
    // 6500 K is 153.85 mired, between rows 150 and 175, so the fraction is 3.85 / 25 = 0.154.
    const double fraction = (mired - isotherms[index].mired) / (isotherms[index + 1].mired - isotherms[index].mired);
    return locusAt(index, fraction);
}

// D65, about (0.3127, 0.3290), gives d = 6.3226 and uv = (0.1978, 0.3122).
Point2 uvOfXY(Chromaticity xy) {
    const double d = -2 * xy.x + 12 * xy.y + 3;
    return {4 * xy.x / d, 6 * xy.y / d};
}

// Exact inverse of uvOfXY.
Chromaticity xyOfUV(Point2 uv) {
    const double d = 2 * uv.x - 8 * uv.y + 4;
    return {3 * uv.x / d, 2 * uv.y / d};
}

// The locus point at 6500 K to D65: the offset every white carries.
const Point2& daylightOffset() {
    static const Point2 offset = [] {
        // Uses the bare locus point: whitePointUV itself needs this offset, and calling it here
        // would re-enter the initialisation.
        const LocusPoint p = locusAtKelvin(6500);
        const Point2 d65 = uvOfXY(chromaticityFromXYZ(d65White()));
        return Point2{d65.x - p.u, d65.y - p.v};
    }();
    return offset;
}

}  // namespace

Point2 planckianUV(double kelvin) {
    const LocusPoint p = locusAtKelvin(std::isfinite(kelvin) ? kelvin : 6500);
    return {p.u, p.v};
}

Point2 whitePointUV(double kelvin, double tint) {
    // One non-finite value resets both, so a good temperature with a NaN tint also becomes (6500,
    // 0).
    if (!std::isfinite(kelvin) || !std::isfinite(tint)) kelvin = 6500, tint = 0;
    const LocusPoint p = locusAtKelvin(kelvin);
    // The isotherm direction points to larger u and smaller v, away from green, so the scale is
    // negative: tint 30 gives -0.01, which raises v.
    const double offset = tint / tintScale;
    return {p.u + offset * p.du + daylightOffset().x, p.v + offset * p.dv + daylightOffset().y};
}

Chromaticity chromaticity(TemperatureTint value) { return xyOfUV(whitePointUV(value.temperature, value.tint)); }

// Undoes whitePointUV step by step: offset removed, temperature found along the locus, tint read
// across it.
TemperatureTint temperatureTint(Chromaticity xy) {
    const Point2 uv = uvOfXY(xy);
    const double u = uv.x - daylightOffset().x, v = uv.y - daylightOffset().y;
    if (!std::isfinite(u) || !std::isfinite(v)) return {6500, 0};
    // Signed distance to each isotherm; the point lies between the two where the sign flips.
    auto distance = [&](int i) {
        const Isotherm& iso = isotherms[i];
        return ((v - iso.v) - iso.slope * (u - iso.u)) / std::sqrt(1 + iso.slope * iso.slope);
    };
    int index = 0;
    double fraction = 0;
    double previous = distance(0);
    for (int i = 1; i < isothermCount; ++i) {
        const double current = distance(i);
        index = i - 1;
        if ((previous <= 0) != (current <= 0) || i == isothermCount - 1) {
            // Where the sign flips, the two distances weigh the position: 0.003 and -0.001 give
            // 0.003 / 0.004 = 0.75. This is only a first estimate, as the isotherms are not
            // parallel.
            fraction = previous == current ? 0 : previous / (previous - current);
            break;
        }
        previous = current;
    }
    fraction = std::clamp(fraction, 0.0, 1.0);
    // Refine so that the point lies exactly on the interpolated isotherm.
    for (int step = 0; step < 4; ++step) {
        const LocusPoint p = locusAt(index, fraction);
        // (-dv, du) is the unit normal of the isotherm, pointing towards higher mired.
        const double along = (u - p.u) * -p.dv + (v - p.v) * p.du; // component along the locus
        const Isotherm& a = isotherms[index];
        const Isotherm& b = isotherms[index + 1];
        // How far the locus point advances along that normal as fraction goes from 0 to 1.
        const double rate = (b.u - a.u) * -p.dv + (b.v - a.v) * p.du;
        if (std::abs(rate) < 1e-12) break;
        // A Newton-like step: 0.0002 left to go at a rate of 0.002 adds 0.1. The direction turns
        // with fraction, so p is recomputed each round; the clamp keeps the answer between the
        // chosen rows.
        fraction = std::clamp(fraction + along / rate, 0.0, 1.0);
    }
    const LocusPoint p = locusAt(index, fraction);
    const double mired = isotherms[index].mired + fraction * (isotherms[index + 1].mired - isotherms[index].mired);
    TemperatureTint result;
    // Mired 0 is infinite temperature; a finite figure stands for it instead of a division by
    // zero.
    result.temperature = mired <= 0 ? 1.0e6 : 1.0e6 / mired;
    // Projects onto the isotherm direction, the reverse of dividing by tintScale: -0.01 reads back
    // as tint 30.
    result.tint = ((u - p.u) * p.du + (v - p.v) * p.dv) * tintScale;
    return result;
}

Vector3 xyzFromChromaticity(Chromaticity xy) {
    // The floor avoids dividing by zero. With xy = (0.25, 0.5) the result is (0.5, 1, 0.5), z
    // being 1 - x - y.
    const double y = std::max(xy.y, 1e-9);
    return {xy.x / y, 1.0, (1 - xy.x - xy.y) / y};
}

Chromaticity chromaticityFromXYZ(const Vector3& xyz) {
    const double sum = xyz[0] + xyz[1] + xyz[2];
    // Black has no chromaticity of its own, so it takes D65's.
    if (sum == 0) return {0.3127, 0.3290};
    return {xyz[0] / sum, xyz[1] / sum};
}

Matrix3 diagonal(const Vector3& v) { return {{{v[0], 0, 0}, {0, v[1], 0}, {0, 0, v[2]}}}; }

const Matrix3& xyzFromLinearSRGB() {
    static const Matrix3 m{{{0.4124564, 0.3575761, 0.1804375},
                            {0.2126729, 0.7151522, 0.0721750},
                            {0.0193339, 0.1191920, 0.9503041}}};
    return m;
}

const Matrix3& linearSRGBFromXYZ() {
    // Inverting the forward matrix, rather than typing in a second table, keeps the pair
    // consistent to double precision. The dereference relies on that constant matrix being
    // invertible.
    static const Matrix3 m = *inverse(xyzFromLinearSRGB());
    return m;
}

const Vector3& d65White() {
    // The row sums of the matrix, about (0.95047, 1, 1.08883).
    static const Vector3 white = multiply(xyzFromLinearSRGB(), Vector3{1, 1, 1});
    return white;
}

Matrix3 bradfordAdaptation(const Vector3& from, const Vector3& to) {
    static const Matrix3 bradford{{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
    static const Matrix3 bradfordInverse = *inverse(bradford);
    const Vector3 a = multiply(bradford, from);
    const Vector3 b = multiply(bradford, to);
    // Equal whites give gains of 1 and so the identity, up to rounding. No cone response of `from`
    // may be 0.
    const Vector3 gain{b[0] / a[0], b[1] / a[1], b[2] / a[2]};
    return multiply(bradfordInverse, multiply(diagonal(gain), bradford));
}

Matrix3 temperatureAndTintMatrix(Point2 neutral, Point2 target) {
    const Vector3 from = xyzFromChromaticity(chromaticity({neutral.x, neutral.y}));
    const Vector3 to = xyzFromChromaticity(chromaticity({target.x, target.y}));
    // Reads right to left: linear sRGB to XYZ, adaptation, then back to linear sRGB.
    return multiply(linearSRGBFromXYZ(), multiply(bradfordAdaptation(from, to), xyzFromLinearSRGB()));
}

void applyColorMatrix3(const Matrix3& m, float* out, const float* in, int count) {
    float f[9];
    // Row-major: i = 5 takes m[1][2]. Narrowing once here keeps the pixel loop in float.
    for (int i = 0; i < 9; ++i) f[i] = static_cast<float>(m[i / 3][i % 3]);
    for (int p = 0; p < count; ++p) {
        // All four channels are read before any is written, which is what lets out equal in.
        const float r = in[4 * p], g = in[4 * p + 1], b = in[4 * p + 2], a = in[4 * p + 3];
        out[4 * p] = f[0] * r + f[1] * g + f[2] * b;
        out[4 * p + 1] = f[3] * r + f[4] * g + f[5] * b;
        out[4 * p + 2] = f[6] * r + f[7] * g + f[8] * b;
        out[4 * p + 3] = a;
    }
}

}  // namespace platform::image::math
