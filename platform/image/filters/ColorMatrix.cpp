/*
 * Applies a colour matrix and bias through a colour kernel, passing the five vectors as one flat
 * run of twenty floats.
 */
#include "platform/image/filters/FilterSupport.h"

namespace platform::image {

namespace {

// Arguments: the r, g, b, a and bias vectors.
void colorMatrixSpan(float* out, const float* const* in, int, const float* a, int, int count, float, float) {
    // Vector n starts at a[4 * n], in the order colorMatrix lists them: v.b is third, so its y is
    // a[9]. Change both lists together.
    math::ColorMatrix m;
    m.r = {a[0], a[1], a[2], a[3]};
    m.g = {a[4], a[5], a[6], a[7]};
    m.b = {a[8], a[9], a[10], a[11]};
    m.a = {a[12], a[13], a[14], a[15]};
    m.bias = {a[16], a[17], a[18], a[19]};
    math::colorMatrix(m, out, in[0], count);
}

std::array<double, 4> arrayOf(const math::Vector4& v) { return {v.x, v.y, v.z, v.w}; }

}  // namespace

Image colorMatrix(const Image& input, const ColorMatrixVectors& v) {
    return filters::colorKernel("colorMatrix", colorMatrixSpan, input.extent(),
                                {input, arrayOf(v.r), arrayOf(v.g), arrayOf(v.b), arrayOf(v.a), arrayOf(v.bias)});
}

}  // namespace platform::image
