#include "platform/image/math/ColorFunctions.h"

#include <bit>
#include <cstdint>

#include "platform/image/ColorSpace.h"

#include <algorithm>
#include <cmath>

namespace platform::image::math {

void colorMatrix(const ColorMatrix& m, float* out, const float* in, int count) {
    for (int p = 0; p < count; ++p) {
        const float r = in[4 * p], g = in[4 * p + 1], b = in[4 * p + 2], a = in[4 * p + 3];
        out[4 * p] = m.r.x * r + m.r.y * g + m.r.z * b + m.r.w * a + m.bias.x;
        out[4 * p + 1] = m.g.x * r + m.g.y * g + m.g.z * b + m.g.w * a + m.bias.y;
        out[4 * p + 2] = m.b.x * r + m.b.y * g + m.b.z * b + m.b.w * a + m.bias.z;
        out[4 * p + 3] = m.a.x * r + m.a.y * g + m.a.z * b + m.a.w * a + m.bias.w;
    }
}

void colorControls(const ColorControls& c, float* out, const float* in, int count) {
    for (int p = 0; p < count; ++p) {
        const float* s = in + 4 * p;
        float* d = out + 4 * p;
        const float luma = kLumaR * s[0] + kLumaG * s[1] + kLumaB * s[2];
        for (int ch = 0; ch < 3; ++ch) {
            const float v = luma + c.saturation * (s[ch] - luma) + c.brightness;
            d[ch] = (v - 0.5f) * c.contrast + 0.5f;
        }
        d[3] = s[3];
    }
}

void linearToSRGBToneCurve(float* out, const float* in, int count) {
    for (int p = 0; p < count; ++p) {
        const float* s = in + 4 * p;
        float* d = out + 4 * p;
        const float alpha = s[3];
        // Grey pixels (the sharpening mask's) encode one value: the same bits in each channel.
        if (std::bit_cast<std::uint32_t>(s[0]) == std::bit_cast<std::uint32_t>(s[1]) &&
            std::bit_cast<std::uint32_t>(s[1]) == std::bit_cast<std::uint32_t>(s[2])) {
            d[0] = d[1] = d[2] = sRGBEncode(s[0]);
        } else {
            for (int ch = 0; ch < 3; ++ch) d[ch] = sRGBEncode(s[ch]);
        }
        d[3] = alpha;
    }
}

void colorCurves(const ColorCurves& c, float* out, const float* in, int count) {
    const int samples = static_cast<int>(c.table.size() / 3);
    if (samples < 2 || !(c.domain1 > c.domain0)) {
        if (out != in) std::copy(in, in + 4 * count, out);
        return;
    }
    const float toPosition = static_cast<float>(samples - 1) / (c.domain1 - c.domain0);
    for (int p = 0; p < count; ++p) {
        for (int ch = 0; ch < 3; ++ch) {
            const float v = in[4 * p + ch];
            const float position = (v - c.domain0) * toPosition;
            // The segment holding the position, or the end segment it continues.
            const int lower = std::clamp(static_cast<int>(std::floor(position)), 0, samples - 2);
            const float f = position - static_cast<float>(lower);
            const float y0 = c.table[3 * lower + ch], y1 = c.table[3 * (lower + 1) + ch];
            out[4 * p + ch] = y0 + f * (y1 - y0);
        }
        out[4 * p + 3] = in[4 * p + 3];
    }
}

void gammaAdjust(float power, float* out, const float* in, int count) {
    for (int p = 0; p < count; ++p) {
        for (int ch = 0; ch < 3; ++ch) {
            const float v = in[4 * p + ch];
            out[4 * p + ch] = std::copysign(std::pow(std::fabs(v), power), v);
        }
        out[4 * p + 3] = in[4 * p + 3];
    }
}

void colorClamp(Vector4 minimum, Vector4 maximum, float* out, const float* in, int count) {
    for (int p = 0; p < count; ++p)
        for (int ch = 0; ch < 4; ++ch) out[4 * p + ch] = std::clamp(in[4 * p + ch], minimum[ch], maximum[ch]);
}

void dissolve(float t, float* out, const float* input, const float* target, int count) {
    for (int i = 0; i < 4 * count; ++i) out[i] = input[i] + t * (target[i] - input[i]);
}

void blendWithMask(float* out, const float* input, const float* background, const float* mask, int count) {
    for (int p = 0; p < count; ++p) {
        const float* m = mask + 4 * p;
        const bool grey = m[0] == m[1] && m[1] == m[2];
        const float weight = grey ? m[0] : kLumaR * m[0] + kLumaG * m[1] + kLumaB * m[2];
        for (int ch = 0; ch < 4; ++ch) {
            const float b = background[4 * p + ch];
            out[4 * p + ch] = b + weight * (input[4 * p + ch] - b);
        }
    }
}

void additionCompositing(float* out, const float* input, const float* background, int count) {
    for (int i = 0; i < 4 * count; ++i) out[i] = input[i] + background[i];
}

}  // namespace platform::image::math
